// Quillmark — the user's key store on POSIX systems: a registry export file in the config folder.
#include "platform/KeyStore.h"

#include "platform/UserDirs.h"

namespace qm::platform {

std::filesystem::path userRegFilePath()
{
    return userConfigDir() / "registry.reg";
}

std::unique_ptr<KeyStore> openUserKeyStore()
{
    return openRegFileStore(userRegFilePath());
}

}  // namespace qm::platform
