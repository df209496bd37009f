// Export marker of libMerovanCoInstaller. The library is built with hidden visibility;
// only declarations marked MEROVAN_API are visible to its users.
#pragma once

#define MEROVAN_API __attribute__((visibility("default")))
