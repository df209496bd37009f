// Where schema documents come from: the built-in schema of the host program and schema files
// on disk, registered in the protocol registry under protocol ids.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "merovan/hresult.h"
#include "merovan/xml.h"

namespace merovan::messages {

// Paths of the *.xml files (not directories) of the program's directory, the current
// directory and the system data directory, in that order, at most 64 in all.
std::vector<std::string> CandidateSchemaFiles();

// Registers the first candidate file that has a message of the class (nothing when the class
// already has a document). S_OK or E_FAIL.
HRESULT SearchSchemaByClass(std::uint8_t classByte);

// Registers the first candidate file that defines a message of that name (in any case)
// under that file's class. S_OK or E_FAIL.
HRESULT SearchSchemaByName(const std::u16string& name);

// The document for a frame's class, searching the files when none is registered yet; an
// empty document when there is none (*hr then says why).
IXMLDOMDocument2Ptr DocumentForClass(std::uint8_t classByte, HRESULT* hr);

// The message named name (in any case) in the registered documents, searching the files once
// when none has it. Records error 14 for owner and returns its HRESULT when it is not found.
HRESULT FindMessageByName(void* owner, const std::u16string& name, IXMLDOMNodePtr* message);

}  // namespace merovan::messages
