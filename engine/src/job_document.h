// A job XML document as the engine reads it: refused before it is parsed when it is larger than any job needs,
// and after when its shape is not a job's (one "job" root, one "file" or "pipe" element, label uuids that are
// GUIDs). The KEMU file it names is taken from the document's own folder when its path is relative.
#pragma once

#include "com_ref.h"

#include <msxml.h>

#include <string>
#include <vector>

namespace engine {

// More than a job ever holds: a source element and its labels.
constexpr size_t kMaxJobDocumentBytes = 1 << 20;

struct JobDocument {
  Ref<IXMLDOMDocument> document;
  // The "file" or "pipe" element, handed to the source as it stands (a file's path made absolute).
  Ref<IXMLDOMNode> source;
  bool pipe = false;
  // The KEMU file of a "file" element, absolute; "" for a pipe.
  std::string sourcePath;
  // The shared memory of a "pipe" element, by the name Kemusource opens it by; "" for a file.
  std::string feed;
  // The "label" elements, in document order.
  std::vector<Ref<IXMLDOMNode>> labels;
};

// Loads the document at path and checks it; false with *pWhy, one line's worth, when it cannot be a job.
bool LoadJobDocument(const std::string& path, JobDocument* pJob, std::string* pWhy);

// A value of outside input as a message shows it: whole when short, else its start, "..." and its length; control
// characters (a line break) escaped, so that it stays on the message's one line.
std::string Excerpt(const std::string& text, size_t maxBytes = 64);

// The source a loaded job document names, as a failure names it: its file element's KEMU file or its pipe
// element's feed.
std::string SourceNamed(const JobDocument& job);

}  // namespace engine
