// Ownership of libxml2 nodes while node objects refer to them.
#include "dom_internal.h"
#include "tree.h"

#include <libxml/parser.h>

#include <mutex>
#include <new>

namespace msxml::detail {

CDocState* CDocState::Create() {
  static std::once_flag once;
  std::call_once(once, [] { xmlInitParser(); });
  CDocState* state = new (std::nothrow) CDocState();
  if (!state) return nullptr;
  state->m_doc = xmlNewDoc(BAD_CAST "1.0");
  if (!state->m_doc) {
    delete state;
    return nullptr;
  }
  return state;
}

CDocState::~CDocState() {
  // No object is left, so every orphan can go; they may refer to the entities of their document.
  for (xmlNodePtr orphan : m_orphans) xmlFreeNode(orphan);
  xmlFreeDoc(m_doc);
  for (xmlDocPtr doc : m_retired) xmlFreeDoc(doc);
}

bool HasObjects(xmlNodePtr root) {
  return AnyInTree(root, [](xmlNodePtr n) {
    if (n->_private) return true;
    if (n->type == XML_ELEMENT_NODE)
      for (xmlAttrPtr a = n->properties; a; a = a->next)
        if (a->_private) return true;
    return false;
  });
}

void CDocState::Discard(xmlNodePtr node) {
  xmlUnlinkNode(node);
  if (HasObjects(node))
    m_orphans.insert(node);
  else
    xmlFreeNode(node);
}

void CDocState::ObjectGone(xmlNodePtr node) {
  xmlNodePtr root = node;
  while (root->parent) root = root->parent;
  if (root->type == XML_DOCUMENT_NODE) return;   // in a tree, which frees it
  if (m_orphans.count(root) && !HasObjects(root)) FreeDetached(root);
}

void CDocState::FreeDetached(xmlNodePtr root) {
  m_orphans.erase(root);
  xmlFreeNode(root);
  FreeRetiredDocs();
}

void CDocState::FreeRetiredDocs() {
  for (size_t i = 0; i < m_retired.size();) {
    bool used = false;
    for (xmlNodePtr orphan : m_orphans)
      if (orphan->doc == m_retired[i]) used = true;
    if (used) {
      i++;
    } else {
      xmlFreeDoc(m_retired[i]);
      m_retired.erase(m_retired.begin() + static_cast<long>(i));
    }
  }
}

void CDocState::ReplaceTree(xmlDocPtr parsed) {
  xmlDocPtr fresh = parsed ? parsed : xmlNewDoc(BAD_CAST "1.0");
  xmlDocPtr old = m_doc;
  if (fresh) {
    // The document object follows to the new tree.
    void* object = old->_private;
    old->_private = nullptr;
    fresh->_private = object;
    if (object) static_cast<CXmlNode*>(object)->Retarget(reinterpret_cast<xmlNodePtr>(fresh));
    m_doc = fresh;
  }
  // Nodes still referred to stay usable as orphans. The DTD stays with its document: entity references
  // among them point into it.
  for (xmlNodePtr child = old->children, next; child; child = next) {
    next = child->next;
    if (child->type != XML_DTD_NODE) Discard(child);
  }
  if (fresh) {
    m_retired.push_back(old);
    FreeRetiredDocs();
  }
}

}  // namespace msxml::detail
