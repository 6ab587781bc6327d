// Quillmark — a window an event handler creates, owned for the handler's duration.
#pragma once

#include <QWidget>

#include <memory>

namespace qm {

// Owns a window made by a handler and makes it the window in use: `ref` (the window class's
// process-wide reference) names it until the window is released. Released at the end of the
// scope, also when an error passes, or earlier by release(): the window is hidden at once (so
// nothing is left on screen behind a message box that follows), `ref` gets back the window it
// named before, and the window is freed.
template <class Form>
class OwnedWindow {
public:
    OwnedWindow(Form *&ref, std::unique_ptr<Form> window)
        : m_ref(ref), m_previous(ref), m_window(std::move(window))
    {
        m_ref = m_window.get();
    }
    ~OwnedWindow() { release(); }
    OwnedWindow(const OwnedWindow &) = delete;
    OwnedWindow &operator=(const OwnedWindow &) = delete;

    Form *get() const { return m_window.get(); }
    Form *operator->() const { return m_window.get(); }

    void release()
    {
        if (!m_window)
            return;
        m_window->hide();
        if (m_ref == m_window.get())
            m_ref = m_previous;
        m_window.reset();
    }

private:
    Form *&m_ref;
    Form *m_previous;
    std::unique_ptr<Form> m_window;
};

}  // namespace qm
