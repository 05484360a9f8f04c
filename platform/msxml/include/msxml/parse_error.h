// Why the last load or loadXML of a document failed: the line and the parser's words, where MSXML answers
// IXMLDOMDocument::get_parseError.
#pragma once

#include <msxml.h>

#include <string>

namespace msxml {

struct ParseError {
  // 0 after a load that succeeded; E_FAIL for a text that is not well formed, that the limits refuse (an element
  // with more than 256 attributes, its declared defaults counted, entities that expand too far) or a file that
  // cannot be read.
  long errorCode = 0;
  // The parser's own words on one line, without the names of its functions and options.
  std::string reason;
  // Where the fault was found, from 1; 0 when it has no place in the text.
  long line = 0;
  long linepos = 0;
};

// S_OK with the document's last failure; E_INVALIDARG for a document this layer did not make.
HRESULT GetParseError(IXMLDOMDocument* pDocument, ParseError* pError);

}  // namespace msxml
