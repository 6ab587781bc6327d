// Quillmark — an in-memory folder tree for the search tests.
// Deterministic order, fixed times, folders that cannot be read, links back up the tree.
#pragma once

#include "os/DirWalker.h"

#include <cerrno>
#include <map>
#include <string>
#include <vector>

namespace qm::test {

class FakeDirWalker final : public platform::DirWalker {
public:
    struct Node {
        std::string name;
        bool isDir = false;
        std::int64_t mtime = 0;
        std::int64_t size = 0;
        bool readable = true;
        int cause = 0;        // why it cannot be read (readFolder's out.error)
        int failAfter = -1;   // the reading fails with `cause` after this many entries
        int linkTo = -1;  // a link: described by this node
        bool bind = false;    // with linkTo: a bind mount of that folder, no link
        int parent = -1;
        std::string fileSystem;  // set on a mount point; inherited by what lies below
        std::vector<int> children;
    };

    // `rootPath` is the path the search starts from, e.g. "/data" or "/".
    explicit FakeDirWalker(std::string rootPath = "/data") : m_rootPath(std::move(rootPath))
    {
        m_nodes.push_back(makeNode("", true, 0, 0));
    }

    static constexpr int root = 0;
    const std::string &rootPath() const { return m_rootPath; }

    int dir(int parent, const std::string &name, std::int64_t mtime = 0)
    {
        return add(parent, makeNode(name, true, mtime, 0));
    }
    int file(int parent, const std::string &name, std::int64_t size = 0, std::int64_t mtime = 0)
    {
        return add(parent, makeNode(name, false, mtime, size));
    }
    int link(int parent, const std::string &name, int target)
    {
        Node n = makeNode(name, m_nodes[target].isDir, 0, 0);
        n.linkTo = target;
        return add(parent, n);
    }
    // Folder `target` mounted once more at parent/name: the same folder, reached by no link.
    int bindMount(int parent, const std::string &name, int target)
    {
        Node n = makeNode(name, true, 0, 0);
        n.linkTo = target;
        n.bind = true;
        return add(parent, n);
    }
    void setUnreadable(int node, int cause = EACCES)
    {
        m_nodes[node].readable = false;
        m_nodes[node].cause = cause;
    }
    // The folder's reading fails with `cause` once `count` entries are read.
    void failAfter(int node, int count, int cause = EIO)
    {
        m_nodes[node].failAfter = count;
        m_nodes[node].cause = cause;
    }
    // The path of `node` as realPath gives it: links resolved, bind mounts not.
    std::string pathOf(int node) const
    {
        if (node == root)
            return m_rootPath;
        std::string parent = pathOf(m_nodes[node].parent);
        if (parent.empty() || parent.back() != '/')
            parent += '/';
        return parent + m_nodes[node].name;
    }
    // Makes the folder the mount point of a file system of that type ("proc", "nfs4").
    void mount(int node, const std::string &type) { m_nodes[node].fileSystem = type; }
    // Delivers "." and ".." first in every folder, as the Windows enumeration does.
    bool deliverDots = false;

    // Every path read, in order.
    std::vector<std::string> reads;
    int statCalls = 0;

    bool readFolder(const std::string &path, bool withStats, platform::DirListing &out) override
    {
        out.clear();
        reads.push_back(path);
        const int node = resolve(path);
        if (node < 0 || !m_nodes[node].isDir) {
            out.error = ENOENT;
            return false;
        }
        if (!m_nodes[node].readable) {
            out.error = m_nodes[node].cause;
            return false;
        }
        out.id = {7, static_cast<std::uint64_t>(node) + 1};
        for (int n = node; n >= 0 && out.fileSystem.empty(); n = m_nodes[n].parent)
            out.fileSystem = m_nodes[n].fileSystem;
        if (deliverDots) {
            out.add(".").isDir = true;
            out.add("..").isDir = true;
        }
        int listed = 0;
        for (int child : m_nodes[node].children) {
            if (listed++ == m_nodes[node].failAfter) {
                out.error = m_nodes[node].cause;
                return false;
            }
            const Node &c = m_nodes[child];
            const Node &target = c.linkTo >= 0 ? m_nodes[c.linkTo] : c;
            platform::DirEntry &e = out.add(c.name);
            e.isDir = target.isDir;
            e.isLink = c.linkTo >= 0 && !c.bind;
            if (withStats || c.linkTo >= 0) {
                e.hasStat = true;
                e.mtime = target.mtime;
                e.size = target.size;
            }
        }
        return true;
    }

    std::string realPath(const std::string &path) override
    {
        realPaths.push_back(path);
        std::string real;
        return resolve(path, &real) < 0 ? std::string() : real;
    }
    std::vector<std::string> realPaths;  // every path resolved, in order

    bool statEntry(const std::string &path, const platform::DirListing &listing,
                   platform::DirEntry &entry) override
    {
        ++statCalls;
        const int node = resolve(path + "/" + std::string(listing.name(entry)));
        if (node < 0)
            return false;
        entry.hasStat = true;
        entry.mtime = m_nodes[node].mtime;
        entry.size = m_nodes[node].size;
        return true;
    }

private:
    static Node makeNode(const std::string &name, bool isDir, std::int64_t mtime, std::int64_t size)
    {
        Node n;
        n.name = name;
        n.isDir = isDir;
        n.mtime = mtime;
        n.size = size;
        return n;
    }

    int add(int parent, Node n)
    {
        n.parent = parent;
        m_nodes.push_back(std::move(n));
        const int id = static_cast<int>(m_nodes.size()) - 1;
        m_nodes[parent].children.push_back(id);
        return id;
    }

    int follow(int node) const { return m_nodes[node].linkTo >= 0 ? m_nodes[node].linkTo : node; }

    // The node `path` leads to; `real` gets its path with the links on the way resolved.
    int resolve(const std::string &path, std::string *real = nullptr) const
    {
        if (path.compare(0, m_rootPath.size(), m_rootPath) != 0)
            return -1;
        std::string rest = path.substr(m_rootPath.size());
        int node = root;
        if (real)
            *real = m_rootPath;
        std::size_t pos = 0;
        while (pos < rest.size()) {
            if (rest[pos] == '/') {
                if ((pos > 0 && rest[pos - 1] == '/') || (pos == 0 && m_rootPath.ends_with('/')))
                    return -1;  // "//" names nothing here, so a doubled separator shows up
                ++pos;
                continue;
            }
            const std::size_t end = rest.find('/', pos);
            const std::string part = rest.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
            int found = -1;
            for (int child : m_nodes[node].children) {
                if (m_nodes[child].name == part) {
                    found = follow(child);
                    if (real && m_nodes[child].linkTo >= 0 && !m_nodes[child].bind) {
                        *real = pathOf(found);
                    } else if (real) {
                        if (real->empty() || real->back() != '/')
                            *real += '/';
                        *real += part;
                    }
                }
            }
            if (found < 0)
                return -1;
            node = found;
            pos = end == std::string::npos ? rest.size() : end;
        }
        return node;
    }

    std::string m_rootPath;
    std::vector<Node> m_nodes;
};

}  // namespace qm::test
