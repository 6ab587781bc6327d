// Quillmark tests — quillmark-export run as a process: its home, settings and tree in a temp
// folder of their own, its files read back (CSV records, workbook entries through unzip).
#pragma once

#include "ChildProcess.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <vector>

#ifndef QM_EXPORT_PROGRAM
#error "QM_EXPORT_PROGRAM must name the quillmark-export program"
#endif

namespace fs = std::filesystem;

namespace {

std::string readAll(const fs::path &file)
{
    std::ifstream in(file, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

void writeAll(const fs::path &file, const std::string &bytes)
{
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << bytes;
}

// What a shell command prints on standard output.
inline std::string shellOutput(const std::string &command)
{
    std::string out;
    if (FILE *pipe = ::popen(command.c_str(), "r")) {
        char buf[65536];
        std::size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, pipe)) > 0)
            out.append(buf, n);
        ::pclose(pipe);
    }
    return out;
}

// One entry of the workbook, through unzip.
inline std::string zipEntry(const fs::path &book, const std::string &entry)
{
    return shellOutput("unzip -p '" + book.string() + "' '" + entry + "'");
}

// RFC 4180 records: quoted fields with doubled quotes, CRLF line ends.
inline std::vector<std::vector<std::string>> parseCsv(const std::string &text)
{
    std::vector<std::vector<std::string>> records(1);
    std::string field;
    bool quoted = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (quoted) {
            if (c == '"' && i + 1 < text.size() && text[i + 1] == '"')
                field += '"', ++i;
            else if (c == '"')
                quoted = false;
            else
                field += c;
        } else if (c == '"') {
            quoted = true;
        } else if (c == ',') {
            records.back().push_back(std::move(field));
            field.clear();
        } else if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
            records.back().push_back(std::move(field));
            field.clear();
            records.emplace_back();
            ++i;
        } else {
            field += c;
        }
    }
    records.pop_back();  // after the last CRLF
    return records;
}

struct Result {
    int code = -1;
    std::string err;
    std::string out;  // standard output, when asked for (runCapturing)
};

// Each test gets its own home, settings beside its own copy of the program, and a tree.
class CliTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/qm-cli-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        m_dir = pattern;
        fs::create_directories(m_dir / "bin");
        fs::create_directories(m_dir / "home");
        fs::create_directories(m_dir / "out");
        fs::copy_file(QM_EXPORT_PROGRAM, program());
        m_tree = m_dir / "tree";
        fs::create_directories(m_tree);
    }
    void TearDown() override
    {
        std::error_code ec;
        fs::permissions(m_dir / "out", fs::perms::owner_all, fs::perm_options::add, ec);
        fs::remove_all(m_dir, ec);
    }

    // nobody reaches the program, its settings and the trees (mkdtemp makes a 0700 folder), and
    // may write the home and the output folder.
    void openToNobody()
    {
        ::chmod(m_dir.c_str(), 0755);
        ::chmod((m_dir / "home").c_str(), 0777);
        ::chmod((m_dir / "out").c_str(), 0777);
    }

    fs::path program() const { return m_dir / "bin" / "quillmark-export"; }
    fs::path out(const std::string &name) const { return m_dir / "out" / name; }
    void file(const std::string &rel, const std::string &bytes = "x") { writeAll(m_tree / rel, bytes); }
    void settings(const std::string &body) { writeAll(m_dir / "bin" / "Quillmark.ini", "[Quillmark]\n" + body); }

    std::vector<std::string> env() const
    {
        return {"HOME=" + (m_dir / "home").string(), "XDG_CONFIG_HOME=" + (m_dir / "home" / "config").string(),
                "LC_ALL=C.UTF-8"};
    }

    // Starts the program; its error output goes to a file read by finish(), and so does its
    // standard output when captureOut (else it shares the test's).
    pid_t start(std::vector<std::string> args, bool captureOut = false)
    {
        args.insert(args.begin(), program().string());
        const std::string err = (m_dir / "stderr.txt").string();
        std::error_code ec;
        fs::remove(m_dir / "stdout.txt", ec);  // a run before this one's
        const std::string out = captureOut ? " >'" + (m_dir / "stdout.txt").string() + "'" : "";
        args.insert(args.begin(), {"sh", "-c", "exec \"$0\" \"$@\" 2>'" + err + "'" + out + " </dev/null"});
        return qmbench::startChild(args, env());
    }
    Result finish(pid_t pid)
    {
        int status = 0;
        ::waitpid(pid, &status, 0);
        return {WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status), readAll(m_dir / "stderr.txt"),
                readAll(m_dir / "stdout.txt")};
    }
    Result run(const std::vector<std::string> &args) { return finish(start(args)); }
    Result runCapturing(const std::vector<std::string> &args) { return finish(start(args, true)); }
    // The run as nobody (root reads every folder), through runuser; the tree's top is opened to
    // nobody, what lies below it is the test's to set.
    Result runAsNobody(const std::vector<std::string> &args)
    {
        openToNobody();
        ::chmod(m_tree.c_str(), 0755);
        std::vector<std::string> command = {"runuser", "-u", "nobody", "--", program().string()};
        command.insert(command.end(), args.begin(), args.end());
        const std::string err = (m_dir / "stderr.txt").string();
        command.insert(command.begin(), {"sh", "-c", "exec \"$0\" \"$@\" 2>'" + err + "' </dev/null"});
        return finish(qmbench::startChild(command, env()));
    }

    // The files of the output folder, temporary ones included.
    std::vector<std::string> outputFiles() const
    {
        std::vector<std::string> names;
        for (const auto &e : fs::directory_iterator(m_dir / "out"))
            names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    fs::path m_dir, m_tree;
};

}  // namespace
