// The per-user settings store of the desktop programs: free-form properties, protected strings,
// the last message typed in each dialog and saved dialog placements.
//
// Everything lives below the settings key software\Kelderan\<program> of the current user
// (see OpenMerovanKey in merovan/settings.h), where <program> is the host executable's file name
// up to its first dot. Each call opens the key afresh, does one read or write and closes it; each
// write is atomic, so a process that ends in the middle of one leaves the previous value.
// Results: S_OK, or E_FAIL when the store refuses (a missing value, a buffer too small, a key
// that cannot be opened). Sizes are in bytes.
//
// Dialog keys are software\Kelderan\<program>\Dialogs\<dialog name>, where the dialog name of a
// window is its title cut before the character preceding its first "(" when a ";" follows that
// "(" (so "Monitor (COM3; Channel 1)" and "Monitor" share one key).
#pragma once

#include "merovan/api.h"
#include "merovan/hresult.h"
#include "merovan/interface_record.h"
#include "merovan/registry_key.h"
#include "merovan/win_types.h"
#include "merovan/window_placement.h"

// Writes a value of any registry type (REG_SZ, REG_DWORD, REG_BINARY...) under the settings key.
MEROVAN_API HRESULT SaveProperty(const char16_t* name, DWORD type, const void* data, DWORD size);
// Reads it into buffer (size bytes); type (optional) receives its registry type.
MEROVAN_API HRESULT LoadProperty(const char16_t* name, DWORD* type, void* buffer, DWORD size);

// A REG_SZ string with its terminator.
MEROVAN_API HRESULT SaveStringProperty(const char16_t* name, const char16_t* value);
// Reads the string from the user's settings key or, when that fails, from the machine's
// (HKEY_LOCAL_MACHINE software\Kelderan\<program>). The buffer holds an empty string on failure
// and a terminated string on success.
MEROVAN_API HRESULT LoadStringProperty(const char16_t* name, char16_t* buffer, DWORD size);

// A string that only the same user can read back: sealed with the user's own key (description
// "Protected Merovan Data") and stored as REG_BINARY.
MEROVAN_API HRESULT SaveProtectedStringProperty(const char16_t* name, const char16_t* value);
// Opens a protected string into buffer (cut to fit). A stored form over 512 bytes, one of
// another user, or an altered one fails; the buffer then holds an empty string.
MEROVAN_API HRESULT LoadProtectedStringProperty(const char16_t* name, char16_t* buffer,
                                                DWORD size);

// The dialog's "LastMessage" bytes. The first load for a dialog name fails (and creates its key).
MEROVAN_API HRESULT SaveLastMessage(const char16_t* dialog, const void* data, DWORD size);
MEROVAN_API HRESULT LoadLastMessage(const char16_t* dialog, void* buffer, DWORD size);
// The same under the dialog's key "<dialog>\Channel <n>", n counted from 1.
MEROVAN_API HRESULT SaveLastMessageByChannel(const char16_t* dialog, CHANNEL channel,
                                             const void* data, DWORD size);
MEROVAN_API HRESULT LoadLastMessageByChannel(const char16_t* dialog, CHANNEL channel, void* buffer,
                                             DWORD size);

// Saves the dialog's placement ("Placement", relative to the centre of the reference window when
// one is given) and the screen's horizontal pixels per inch ("DPI").
MEROVAN_API HRESULT SaveWindowPos(HWND reference, HWND dialog);
// The saved placement of the named dialog, made absolute again against the reference window,
// with show command SW_HIDE and its top moved down to 0 when above the screen. FALSE when none
// was saved or it was saved at another pixel density.
MEROVAN_API BOOL GetSavedWindowPos(const char16_t* dialog, HWND reference,
                                   WINDOWPLACEMENT* placement);
// Applies the saved placement; without one centres the dialog over the reference window (and
// shows it), or fails when no reference window is given.
MEROVAN_API HRESULT LoadWindowPos(HWND reference, HWND dialog);

// Deletes the key subKey below root with all its subkeys. Prints "Key not found." when it does
// not exist (TRUE) and "Error opening key." when it cannot be opened (FALSE).
MEROVAN_API BOOL RegDelnode(HKEY root, const char16_t* subKey);
// Deletes the user's software\Kelderan\MerovanWin. Always S_OK.
MEROVAN_API HRESULT DeleteSettings();
// Writes the user's software\Kelderan\MerovanWin with all its subkeys into file as a registry
// export text (REGEDIT4, Windows-1252, CRLF). Nothing is written when the key does not exist.
// Always S_OK.
MEROVAN_API HRESULT ExportSettings(const char16_t* file);
