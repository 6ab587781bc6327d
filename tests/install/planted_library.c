// Quillmark tests — a stand-in for a system library, planted in the folder a program is started
// from: loading it leaves the file "planted-library-loaded" in the current directory.
#include <fcntl.h>
#include <unistd.h>

__attribute__((constructor)) static void markLoaded(void)
{
    const int fd = open("planted-library-loaded", O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    if (fd >= 0)
        close(fd);
}
