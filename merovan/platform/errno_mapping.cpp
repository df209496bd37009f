/*
 * Maps C library error numbers onto the system error numbers of system_errors.h, folding several
 * into one system code where the system has a single one, and anything unlisted into
 * ERROR_GEN_FAILURE.
 */
#include "merovan/platform/errno_mapping.h"

#include <cerrno>

#include "merovan/platform/system_errors.h"

namespace merovan::platform::detail {

DWORD system_error_from_errno(int error) {
  switch (error) {
    case 0: return ERROR_SUCCESS;
    case ENOENT: return ERROR_FILE_NOT_FOUND;
    case ENOTDIR: return ERROR_PATH_NOT_FOUND;
    case EACCES:
    case EPERM: return ERROR_ACCESS_DENIED;
    case EBUSY:
    // EWOULDBLOCK joins EBUSY as a sharing violation.
    case EWOULDBLOCK: return ERROR_SHARING_VIOLATION;
    case EBADF: return ERROR_INVALID_HANDLE;
    case ENOMEM: return ERROR_NOT_ENOUGH_MEMORY;
    case EINVAL: return ERROR_INVALID_PARAMETER;
    case ENOTTY:
    case ENOSYS: return ERROR_NOT_SUPPORTED;
    case ECANCELED: return ERROR_OPERATION_ABORTED;
    case EIO: return ERROR_IO_DEVICE;
    default: return ERROR_GEN_FAILURE;
  }
}

}  // namespace merovan::platform::detail
