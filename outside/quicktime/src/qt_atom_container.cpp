// QT atom containers kept in a handle in their file layout; every call reads the tree, and a change writes
// it back whole.
#include "qt_atom_io.h"
#include "quicktime/qt_atoms.h"
#include "quicktime/qt_memory.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace {

constexpr size_t kContainerHeader = 12;   // 10 reserved bytes and a lock count
constexpr size_t kAtomHeader = 20;
constexpr int kMaxDepth = 32;

struct Node {
  QTAtomType type = 0;
  QTAtomID id = 0;
  std::vector<Node> children;
  std::vector<uint8_t> data;
  QTAtom offset = 0;
};

bool ParseNode(CAtomReader& in, size_t at, int depth, Node* node) {
  if (depth > kMaxDepth) return false;
  const uint32_t size = in.U32();
  node->type = in.U32();
  node->id = in.S32();
  in.U16();
  const uint16_t childCount = in.U16();
  in.U32();
  if (!in.Ok() || size < kAtomHeader || size - kAtomHeader > in.Left()) return false;
  node->offset = static_cast<QTAtom>(at);
  CAtomReader body = in.Sub(size - kAtomHeader);
  if (childCount == 0) {
    const auto bytes = body.Take(body.Left());
    node->data.assign(bytes.begin(), bytes.end());
    return body.Ok();
  }
  size_t childAt = at + kAtomHeader;
  for (uint16_t i = 0; i < childCount; ++i) {
    Node child;
    const size_t before = body.Left();
    if (!ParseNode(body, childAt, depth + 1, &child)) return false;
    childAt += before - body.Left();
    node->children.push_back(std::move(child));
  }
  return body.AtEnd();
}

bool ParseContainer(QTAtomContainer container, Node* root) {
  if (!container || !*container) return false;
  const Size size = GetHandleSize(container);
  if (size < static_cast<Size>(kContainerHeader + kAtomHeader)) return false;
  CAtomReader in({reinterpret_cast<const uint8_t*>(*container), static_cast<size_t>(size)});
  in.Skip(kContainerHeader);
  return ParseNode(in, kContainerHeader, 0, root) && root->type == FourCC("sean") && in.AtEnd();
}

uint64_t NodeSize(const Node& node) {
  uint64_t size = kAtomHeader + node.data.size();
  for (const Node& child : node.children) size += NodeSize(child);
  return size;
}

void WriteNode(CAtomWriter& out, Node& node) {
  node.offset = static_cast<QTAtom>(out.Written());
  out.U32(static_cast<uint32_t>(NodeSize(node)));
  out.U32(node.type);
  out.U32(static_cast<uint32_t>(node.id));
  out.U16(0);
  out.U16(static_cast<uint16_t>(node.children.size()));
  out.U32(0);
  out.Bytes(node.data);
  for (Node& child : node.children) WriteNode(out, child);
}

OSErr StoreContainer(QTAtomContainer container, Node& root) {
  if (NodeSize(root) + kContainerHeader > INT32_MAX) return paramErr;
  std::vector<uint8_t> bytes(kContainerHeader, 0);
  CAtomWriter out(bytes);
  WriteNode(out, root);
  if (const OSErr error = SetHandleSize(container, static_cast<Size>(bytes.size()))) return error;
  std::memcpy(*container, bytes.data(), bytes.size());
  return noErr;
}

Node* FindNode(Node& node, QTAtom offset) {
  if (node.offset == offset) return &node;
  for (Node& child : node.children)
    if (Node* found = FindNode(child, offset)) return found;
  return nullptr;
}

Node* FindParent(Node& root, QTAtom parentAtom) {
  return parentAtom == kParentAtomIsContainer ? &root : FindNode(root, parentAtom);
}

// Reads the container into root and finds the parent atom in it; null when either fails.
const Node* ReadParent(QTAtomContainer container, QTAtom parentAtom, Node* root) {
  return ParseContainer(container, root) ? FindParent(*root, parentAtom) : nullptr;
}

}  // namespace

OSErr QTNewAtomContainer(QTAtomContainer* atomData) {
  if (!atomData) return paramErr;
  *atomData = NewHandleClear(0);
  if (!*atomData) return memFullErr;
  Node root;
  root.type = FourCC("sean");
  root.id = 1;
  const OSErr result = StoreContainer(*atomData, root);
  if (result != noErr) {
    DisposeHandle(*atomData);
    *atomData = nullptr;
  }
  return result;
}

OSErr QTDisposeAtomContainer(QTAtomContainer atomData) {
  if (!atomData) return nilHandleErr;
  DisposeHandle(atomData);
  return noErr;
}

OSErr QTInsertChild(QTAtomContainer container, QTAtom parentAtom, QTAtomType atomType, QTAtomID id, int16_t index,
                    int32_t dataSize, const void* data, QTAtom* newAtom) {
  if (newAtom) *newAtom = 0;
  if (dataSize < 0 || (dataSize > 0 && !data) || id < 0) return paramErr;
  Node root;
  if (!ParseContainer(container, &root)) return paramErr;
  Node* parent = FindParent(root, parentAtom);
  if (!parent || (!parent->data.empty() && parent != &root) || parent->children.size() >= UINT16_MAX) return paramErr;
  if (id == 0) {
    id = 1;
    for (bool taken = true; taken;) {
      taken = false;
      for (const Node& child : parent->children)
        if (child.type == atomType && child.id == id) taken = true, ++id;
    }
  } else {
    for (const Node& child : parent->children)
      if (child.type == atomType && child.id == id) return paramErr;
  }
  if (index < 0 || static_cast<size_t>(index) > parent->children.size() + 1) return paramErr;
  Node child;
  child.type = atomType;
  child.id = id;
  const auto* bytes = static_cast<const uint8_t*>(data);
  child.data.assign(bytes, bytes + dataSize);
  const size_t position = index == 0 ? parent->children.size() : static_cast<size_t>(index - 1);
  parent->children.insert(parent->children.begin() + static_cast<std::ptrdiff_t>(position), std::move(child));
  Node* added = &parent->children[position];
  if (const OSErr error = StoreContainer(container, root)) return error;
  if (newAtom) *newAtom = added->offset;
  return noErr;
}

int16_t QTCountChildrenOfType(QTAtomContainer container, QTAtom parentAtom, QTAtomType childType) {
  Node root;
  const Node* parent = ReadParent(container, parentAtom, &root);
  if (!parent) return 0;
  int16_t count = 0;
  for (const Node& child : parent->children)
    if (child.type == childType) ++count;
  return count;
}

QTAtom QTFindChildByIndex(QTAtomContainer container, QTAtom parentAtom, QTAtomType atomType, int16_t index,
                          QTAtomID* id) {
  Node root;
  const Node* parent = ReadParent(container, parentAtom, &root);
  if (!parent) return 0;
  int16_t seen = 0;
  for (const Node& child : parent->children) {
    if (child.type != atomType || ++seen != index) continue;
    if (id) *id = child.id;
    return child.offset;
  }
  return 0;
}

QTAtom QTFindChildByID(QTAtomContainer container, QTAtom parentAtom, QTAtomType atomType, QTAtomID id,
                       int16_t* index) {
  Node root;
  const Node* parent = ReadParent(container, parentAtom, &root);
  if (!parent) return 0;
  int16_t seen = 0;
  for (const Node& child : parent->children) {
    if (child.type != atomType) continue;
    ++seen;
    if (child.id != id) continue;
    if (index) *index = seen;
    return child.offset;
  }
  return 0;
}

OSErr QTCopyAtomDataToPtr(QTAtomContainer container, QTAtom atom, Boolean sizeOrLessOK, int32_t maxBufferSize,
                          void* dataPtr, int32_t* actualSize) {
  Node root;
  if (!ParseContainer(container, &root) || atom == kParentAtomIsContainer) return paramErr;
  const Node* node = FindNode(root, atom);
  if (!node || !node->children.empty() || maxBufferSize < 0 || (!dataPtr && maxBufferSize > 0)) return paramErr;
  const size_t size = node->data.size();
  if (size > static_cast<size_t>(maxBufferSize) && !sizeOrLessOK) return paramErr;
  const size_t copied = std::min(size, static_cast<size_t>(maxBufferSize));
  if (copied) std::memcpy(dataPtr, node->data.data(), copied);
  if (actualSize) *actualSize = static_cast<int32_t>(size);
  return noErr;
}
