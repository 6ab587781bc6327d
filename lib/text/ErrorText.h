// Quillmark — errors in the words the windows show them: Japanese, naming the file or folder.
#pragma once

#include <QString>

#include <exception>

namespace qm {

// The cause of a failure in Japanese: the system's own translation of an errno value when this
// machine has one, else our own text for the common causes; also platform::FileFailure codes.
QString japaneseCause(int cause);

// The text a message box shows for an error that reached a handler. A platform::FileError
// names its file or folder (and value) and its cause; other errors get a Japanese sentence
// with the developer's text after it.
QString japaneseErrorText(const std::exception &error);
// The same for a caught error of any type; one that is no std::exception gets a sentence of its own.
QString japaneseErrorText(const std::exception_ptr &error);

}  // namespace qm
