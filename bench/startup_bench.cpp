// Quillmark — start-up time: from starting the built program to the first Expose of its main
// window ("クイルマーク Ver.1.21…"), against a bare Qt window of the same size, on a private Xvfb
// with the xcb plugin. The bench is the X server's window manager (it takes the map requests), so
// it sees each top-level window before it is mapped and cannot miss its first Expose.
// The programs run interleaved, kRuns each after one warm-up; prints "ratio startup/bare" from
// the medians, details to stderr. --program=PATH times another build of the program.
// A second yardstick, the bare window with four controls drawing Japanese text in the program's
// font (startup_bare_text.cpp), gives "ratio startup/bare-text" and "ratio bare-text/bare": what
// the program costs beyond drawing text at all, and what drawing text costs.
#include "ChildProcess.h"
#include "PrivateX.h"
#include "SearchRun.h"

#include <xcb/xcb.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <poll.h>
#include <string>
#include <vector>

#ifndef QM_QUILLMARK
#error "QM_QUILLMARK, QM_STARTUP_BARE and QM_STARTUP_BARE_TEXT must name the programs"
#endif

using namespace qmbench;

namespace {

constexpr int kRuns = 11;
constexpr const char *kMainCaption = "クイルマーク Ver.1.21";

xcb_atom_t atom(xcb_connection_t *c, const char *name)
{
    std::unique_ptr<xcb_intern_atom_reply_t, decltype(&std::free)> reply(
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, std::strlen(name), name), nullptr), &std::free);
    return reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
}

class WindowWatcher {
public:
    explicit WindowWatcher(const std::string &display)
    {
        m_conn = xcb_connect(display.c_str(), nullptr);
        if (xcb_connection_has_error(m_conn)) {
            std::fprintf(stderr, "cannot connect to %s\n", display.c_str());
            std::exit(1);
        }
        m_root = xcb_setup_roots_iterator(xcb_get_setup(m_conn)).data->root;
        const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
        if (xcb_request_check(m_conn, xcb_change_window_attributes_checked(m_conn, m_root, XCB_CW_EVENT_MASK, &mask))) {
            std::fprintf(stderr, "another window manager runs on %s\n", display.c_str());
            std::exit(1);
        }
        m_netWmName = atom(m_conn, "_NET_WM_NAME");
        m_utf8 = atom(m_conn, "UTF8_STRING");
    }
    ~WindowWatcher() { xcb_disconnect(m_conn); }

    // Maps what asks to be mapped until a window whose caption starts with prefix is exposed.
    // Returns false after timeout.
    bool waitForExpose(const std::string &prefix, std::chrono::seconds timeout)
    {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        xcb_window_t target = XCB_NONE;
        for (;;) {
            xcb_generic_event_t *ev = xcb_poll_for_event(m_conn);
            if (!ev) {
                const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
                if (left.count() <= 0 || xcb_connection_has_error(m_conn))
                    return false;
                pollfd p{xcb_get_file_descriptor(m_conn), POLLIN, 0};
                poll(&p, 1, static_cast<int>(left.count()));
                continue;
            }
            std::unique_ptr<xcb_generic_event_t, decltype(&std::free)> owned(ev, &std::free);
            switch (ev->response_type & 0x7f) {
            case XCB_MAP_REQUEST: {
                const auto *e = reinterpret_cast<xcb_map_request_event_t *>(ev);
                if (caption(e->window).starts_with(prefix)) {
                    target = e->window;
                    const uint32_t mask = XCB_EVENT_MASK_EXPOSURE | XCB_EVENT_MASK_STRUCTURE_NOTIFY;
                    xcb_change_window_attributes(m_conn, target, XCB_CW_EVENT_MASK, &mask);
                }
                xcb_map_window(m_conn, e->window);
                xcb_flush(m_conn);
                break;
            }
            case XCB_CONFIGURE_REQUEST: {
                const auto *e = reinterpret_cast<xcb_configure_request_event_t *>(ev);
                uint32_t values[7];
                int n = 0;
                const uint16_t m = e->value_mask;
                if (m & XCB_CONFIG_WINDOW_X) values[n++] = static_cast<uint32_t>(e->x);
                if (m & XCB_CONFIG_WINDOW_Y) values[n++] = static_cast<uint32_t>(e->y);
                if (m & XCB_CONFIG_WINDOW_WIDTH) values[n++] = e->width;
                if (m & XCB_CONFIG_WINDOW_HEIGHT) values[n++] = e->height;
                if (m & XCB_CONFIG_WINDOW_BORDER_WIDTH) values[n++] = e->border_width;
                if (m & XCB_CONFIG_WINDOW_SIBLING) values[n++] = e->sibling;
                if (m & XCB_CONFIG_WINDOW_STACK_MODE) values[n++] = e->stack_mode;
                xcb_configure_window(m_conn, e->window, m, values);
                xcb_flush(m_conn);
                break;
            }
            case XCB_EXPOSE:
                if (reinterpret_cast<xcb_expose_event_t *>(ev)->window == target && target != XCB_NONE)
                    return true;
                break;
            default:
                break;
            }
        }
    }

    // Drops what is queued (the windows of a program that ended).
    void drain()
    {
        xcb_aux_sync();
        while (xcb_generic_event_t *ev = xcb_poll_for_event(m_conn))
            std::free(ev);
    }

private:
    void xcb_aux_sync() { std::free(xcb_get_input_focus_reply(m_conn, xcb_get_input_focus(m_conn), nullptr)); }

    std::string caption(xcb_window_t w)
    {
        for (const auto &[prop, type] : {std::pair{m_netWmName, m_utf8}, std::pair{xcb_atom_t(XCB_ATOM_WM_NAME), xcb_atom_t(XCB_ATOM_ANY)}}) {
            std::unique_ptr<xcb_get_property_reply_t, decltype(&std::free)> reply(
                xcb_get_property_reply(m_conn, xcb_get_property(m_conn, 0, w, prop, type, 0, 256), nullptr), &std::free);
            if (reply && xcb_get_property_value_length(reply.get()) > 0)
                return std::string(static_cast<const char *>(xcb_get_property_value(reply.get())),
                                   static_cast<size_t>(xcb_get_property_value_length(reply.get())));
        }
        return {};
    }

    xcb_connection_t *m_conn = nullptr;
    xcb_window_t m_root = XCB_NONE;
    xcb_atom_t m_netWmName = XCB_ATOM_NONE;
    xcb_atom_t m_utf8 = XCB_ATOM_NONE;
};

// Starts the program and times it to its window's first Expose; ends it again. Seconds, or -1.
double timeToExpose(WindowWatcher &watcher, const std::string &program, const std::string &caption,
                    const std::vector<std::string> &env)
{
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = startChild({program}, env);
    const bool exposed = watcher.waitForExpose(caption, std::chrono::seconds(30));
    const double elapsed = seconds(std::chrono::steady_clock::now() - start);
    stopChild(pid, SIGKILL);
    watcher.drain();
    if (!exposed)
        std::fprintf(stderr, "%s: no Expose of \"%s\" within 30 s\n", program.c_str(), caption.c_str());
    return exposed ? elapsed : -1;
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

int main(int argc, char **argv)
{
    int runs = kRuns;
    std::string programPath = QM_QUILLMARK;
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], "--runs=", 7) == 0)
            runs = std::max(1, std::atoi(argv[i] + 7));
        if (std::strncmp(argv[i], "--program=", 10) == 0)
            programPath = argv[i] + 10;
    }
    const fs::path home = makeTempDir("qm_startup_bench");
    PrivateX x;
    WindowWatcher watcher(x.display());
    const std::vector<std::string> env = {
        "DISPLAY=" + x.display(), "QT_QPA_PLATFORM=xcb", "HOME=" + home.string(),
        "XDG_CONFIG_HOME=" + (home / "config").string(), "XDG_CACHE_HOME=" + (home / "cache").string(),
        "XDG_DATA_HOME=" + (home / "data").string(), "XDG_RUNTIME_DIR=" + home.string()};
    fs::permissions(home, fs::perms::owner_all, fs::perm_options::replace);

    std::vector<double> program, bare, bareText;
    bool failed = false;
    for (int i = -1; i < runs && !failed; ++i) {  // run -1 warms the caches
        const double p = timeToExpose(watcher, programPath, kMainCaption, env);
        const double b = timeToExpose(watcher, QM_STARTUP_BARE, "bare", env);
        const double t = timeToExpose(watcher, QM_STARTUP_BARE_TEXT, "bare text", env);
        failed = p < 0 || b < 0 || t < 0;
        if (i >= 0 && !failed) {
            program.push_back(p);
            bare.push_back(b);
            bareText.push_back(t);
            std::fprintf(stderr, "run %d: quillmark %.1f ms, bare %.1f ms, bare text %.1f ms\n", i + 1,
                         p * 1e3, b * 1e3, t * 1e3);
        }
    }
    std::error_code ec;
    fs::remove_all(home, ec);
    if (failed)
        return 1;
    const double p = median(program), b = median(bare), t = median(bareText);
    std::fprintf(stderr, "median of %d: quillmark %.1f ms, bare %.1f ms, bare text %.1f ms\n", runs, p * 1e3,
                 b * 1e3, t * 1e3);
    std::printf("ratio startup/bare %.3f\n", p / b);
    std::printf("ratio startup/bare-text %.3f\n", p / t);
    std::printf("ratio bare-text/bare %.3f\n", t / b);
    return 0;
}
