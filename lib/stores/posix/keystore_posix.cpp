// Quillmark — the user's key store on POSIX systems: a registry export file in the config folder.
#include "stores/KeyStore.h"

namespace qm::platform {

std::unique_ptr<KeyStore> openUserKeyStore()
{
    return openRegFileStore(userRegFilePath());
}

}  // namespace qm::platform
