#include "job_document.h"

#include <XmlDomHelper.h>
#include <msxml/parse_error.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>

#include <fcntl.h>
#include <unistd.h>

namespace engine {
namespace {

namespace fs = std::filesystem;

// Paths are shown longer than other values: the user looks for the folder in them.
constexpr size_t kPathExcerpt = 256;

std::string Utf8(BSTR text) { return text ? win32::WideToUtf8(std::u16string_view(text, SysStringLen(text))) : ""; }

std::string NodeName(IXMLDOMNode* pNode) {
  BSTR name = nullptr;
  if (FAILED(pNode->get_nodeName(&name))) return {};
  std::string text = Utf8(name);
  SysFreeString(name);
  return text;
}

// The attribute's text; false when the element has none.
bool Attribute(IXMLDOMNode* pNode, const char16_t* name, std::string* pText) {
  Ref<IXMLDOMElement> element = Query<IXMLDOMElement>(pNode, IID_IXMLDOMElement);
  if (!element) return false;
  BSTR attribute = SysAllocString(name);
  VARIANT value;
  VariantInit(&value);
  const bool found = element->getAttribute(attribute, &value) == S_OK && value.vt == VT_BSTR;
  if (found) *pText = Utf8(value.bstrVal);
  VariantClear(&value);
  SysFreeString(attribute);
  return found;
}

HRESULT SetAttribute(IXMLDOMNode* pNode, const char16_t* name, const std::string& text) {
  Ref<IXMLDOMElement> element = Query<IXMLDOMElement>(pNode, IID_IXMLDOMElement);
  if (!element) return E_NOINTERFACE;
  BSTR attribute = SysAllocString(name);
  VARIANT value;
  VariantInit(&value);
  value.vt = VT_BSTR;
  value.bstrVal = SysAllocString(win32::Utf8ToWide(text).c_str());
  const HRESULT hr = attribute && value.bstrVal ? element->setAttribute(attribute, value) : E_OUTOFMEMORY;
  VariantClear(&value);
  SysFreeString(attribute);
  return hr;
}

std::vector<Ref<IXMLDOMNode>> ElementsNamed(IXMLDOMDocument* pDocument, const char16_t* tag) {
  std::vector<Ref<IXMLDOMNode>> nodes;
  BSTR name = SysAllocString(tag);
  IXMLDOMNodeList* pList = nullptr;
  pDocument->getElementsByTagName(name, &pList);
  SysFreeString(name);
  Ref<IXMLDOMNodeList> list(pList);
  long count = 0;
  if (!list || FAILED(list->get_length(&count))) return nodes;
  for (long i = 0; i < count; ++i) {
    IXMLDOMNode* pNode = nullptr;
    if (list->get_item(i, &pNode) == S_OK && pNode) nodes.emplace_back(pNode);
  }
  return nodes;
}

// A GUID's text as the documents write it, with or without braces: 8-4-4-4-12 hexadecimal digits.
bool IsGuidText(const std::string& text) {
  std::string_view t = text;
  if (t.size() == 38 && t.front() == '{' && t.back() == '}') t = t.substr(1, 36);
  if (t.size() != 36) return false;
  for (size_t i = 0; i < t.size(); ++i) {
    const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    if (dash ? t[i] != '-' : !std::isxdigit(static_cast<unsigned char>(t[i]))) return false;
  }
  return true;
}

// A text that no XML document begins with (after its byte-order mark and white space): the input is some other
// file, not a job document that fails to parse. White space is read as far as a document may reach.
bool LooksLikeXml(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  char head[4096];
  file.read(head, sizeof head);
  size_t n = static_cast<size_t>(file.gcount());
  size_t i = 0;
  if (n >= 3 && std::memcmp(head, "\xEF\xBB\xBF", 3) == 0) i = 3;
  if (n >= 2 && (std::memcmp(head, "\xFF\xFE", 2) == 0 || std::memcmp(head, "\xFE\xFF", 2) == 0)) return true;
  for (size_t read = n; n > 0;) {
    while (i < n && (head[i] == ' ' || head[i] == '\t' || head[i] == '\r' || head[i] == '\n' || head[i] == 0)) ++i;
    if (i < n) return head[i] == '<';
    if (read > kMaxJobDocumentBytes) return false;
    file.read(head, sizeof head);
    n = static_cast<size_t>(file.gcount());
    read += n;
    i = 0;
  }
  return false;
}

std::string ParseFailure(IXMLDOMDocument* pDocument) {
  msxml::ParseError error;
  msxml::GetParseError(pDocument, &error);
  std::string reason = Excerpt(error.reason, 160);
  if (reason.empty()) reason = "not well formed";
  return "the job document does not parse: " + (error.line > 0 ? "line " + std::to_string(error.line) + ": " : "") +
         reason;
}

// The KEMU file of the "file" element, taken from the job document's folder when relative; checked as the input
// itself is, so that a line names it rather than the source's failure to open it.
bool ResolveSourceFile(const std::string& jobPath, JobDocument* pJob, std::string* pWhy) {
  IXMLDOMNode* pFile = pJob->source.get();
  std::string path;
  if (!Attribute(pFile, u"path", &path) || path.empty()) {
    *pWhy = "the job's file element has no path attribute";
    return false;
  }
  std::error_code ec;
  fs::path resolved = path;
  if (resolved.is_relative()) resolved = fs::absolute(jobPath, ec).parent_path() / resolved;
  pJob->sourcePath = resolved.lexically_normal().string();
  const std::string& resolvedPath = pJob->sourcePath;
  const std::string named = SourceNamed(*pJob);
  const fs::file_status status = fs::status(resolvedPath, ec);
  if (!fs::exists(status)) {
    *pWhy = named + ": " + (status.type() == fs::file_type::not_found ? "no such file" : ec.message());
    return false;
  }
  // Opening a FIFO or a device would wait for a writer, or read without end.
  if (!fs::is_regular_file(status)) {
    *pWhy = named + ", which is not a regular file";
    return false;
  }
  const int fd = open(resolvedPath.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    *pWhy = named + ": " + std::strerror(errno);
    return false;
  }
  close(fd);
  if (FAILED(SetAttribute(pFile, u"path", resolvedPath))) {
    *pWhy = "the job's file element cannot be handed over";
    return false;
  }
  return true;
}

}  // namespace

std::string Excerpt(const std::string& text, size_t maxBytes) {
  size_t cut = text.size();
  if (cut > maxBytes) {
    cut = maxBytes;
    // Not inside a character of several bytes.
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  }
  // On the message's one line: line breaks and other control characters as escapes.
  std::string shown;
  for (size_t i = 0; i < cut; ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == '\n') {
      shown += "\\n";
    } else if (c == '\r') {
      shown += "\\r";
    } else if (c == '\t') {
      shown += "\\t";
    } else if (c < 0x20 || c == 0x7F) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\x%02X", c);
      shown += escaped;
    } else {
      shown += static_cast<char>(c);
    }
  }
  return cut < text.size() ? shown + "... (" + std::to_string(text.size()) + " bytes)" : shown;
}

std::string SourceNamed(const JobDocument& job) {
  if (!job.pipe) return "the job's file element names \"" + Excerpt(job.sourcePath, kPathExcerpt) + "\"";
  return "the job's pipe element names the feed \"" + Excerpt(job.feed) + "\"";
}

bool LoadJobDocument(const std::string& path, JobDocument* pJob, std::string* pWhy) {
  *pJob = {};
  // Judged by its first bytes, whatever its size: the limit below speaks of documents only.
  if (!LooksLikeXml(path)) {
    *pWhy = "not a KEMU file and not a job XML document";
    return false;
  }
  std::error_code ec;
  const uintmax_t size = fs::file_size(path, ec);
  if (!ec && size > kMaxJobDocumentBytes) {
    *pWhy = "a job document of " + std::to_string(size) + " bytes is refused: a job document holds at most " +
            std::to_string(kMaxJobDocumentBytes) + " bytes";
    return false;
  }
  IXMLDOMDocument* pDocument = nullptr;
  HRESULT hr = CoCreateInstance(CLSID_DOMDocument, nullptr, CLSCTX_INPROC_SERVER, IID_IXMLDOMDocument,
                                reinterpret_cast<void**>(&pDocument));
  pJob->document.reset(pDocument);
  if (FAILED(hr)) {
    *pWhy = "cannot create an XML document: " + HrText(hr);
    return false;
  }
  VARIANT source;
  VariantInit(&source);
  source.vt = VT_BSTR;
  source.bstrVal = SysAllocString(win32::Utf8ToWide(path).c_str());
  VARIANT_BOOL loaded = VARIANT_FALSE;
  hr = pDocument->load(source, &loaded);
  VariantClear(&source);
  if (FAILED(hr) || loaded != VARIANT_TRUE) {
    *pWhy = ParseFailure(pDocument);
    return false;
  }
  IXMLDOMElement* pRoot = nullptr;
  pDocument->get_documentElement(&pRoot);
  Ref<IXMLDOMElement> root(pRoot);
  if (!root || XmlDomHelper::CheckNodeName(root.get(), u"job") != S_OK) {
    *pWhy = "the job document's root element is <" + Excerpt(root ? NodeName(root.get()) : "") +
            ">; a job document's is <job>";
    return false;
  }
  std::vector<Ref<IXMLDOMNode>> files = ElementsNamed(pDocument, u"file");
  std::vector<Ref<IXMLDOMNode>> pipes = ElementsNamed(pDocument, u"pipe");
  if (files.size() + pipes.size() == 0) {
    *pWhy = "the job document has no file or pipe element";
    return false;
  }
  if (files.size() + pipes.size() > 1) {
    *pWhy = "the job document has " + std::to_string(files.size()) + " file and " + std::to_string(pipes.size()) +
            " pipe elements; a job reads one source";
    return false;
  }
  pJob->pipe = files.empty();
  pJob->source = std::move(pJob->pipe ? pipes.front() : files.front());
  pJob->labels = ElementsNamed(pDocument, u"label");
  for (const Ref<IXMLDOMNode>& label : pJob->labels) {
    // A label without a uuid is some other kind (a capture's marks), which the filters pass over.
    std::string uuid;
    if (Attribute(label.get(), u"uuid", &uuid) && !IsGuidText(uuid)) {
      *pWhy = "the job's label uuid \"" + Excerpt(uuid) + "\" is not a GUID such as " +
              "1F3C112C-744A-4763-8914-1B1B622B5E86";
      return false;
    }
  }
  if (!pJob->pipe) return ResolveSourceFile(path, pJob, pWhy);
  // The feed's shared memory, then its two events: Kemusource opens them by these names.
  for (const char* name : {"path", "kemuevent", "kemueventdone"}) {
    std::string value;
    if (!Attribute(pJob->source.get(), win32::Utf8ToWide(name).c_str(), &value) || value.empty()) {
      *pWhy = std::string("the job's pipe element has no ") + name + " attribute";
      return false;
    }
    if (pJob->feed.empty()) pJob->feed = value;
  }
  return true;
}

}  // namespace engine
