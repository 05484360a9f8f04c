// Walks over libxml2 trees as the DOM shows them.
#pragma once

#include <libxml/tree.h>

namespace msxml::detail {

// Calls f for root and, pre-order, every node below it, until f answers true; true when it did. Only elements
// and documents are descended into: an entity reference's children belong to the entity and an attribute's text
// is not shown as nodes.
template <class F>
bool AnyInTree(xmlNodePtr root, F f) {
  xmlNodePtr n = root;
  while (n) {
    if (f(n)) return true;
    if ((n->type == XML_ELEMENT_NODE || n->type == XML_DOCUMENT_NODE) && n->children) {
      n = n->children;
      continue;
    }
    while (n != root && !n->next) n = n->parent;
    if (n == root) break;
    n = n->next;
  }
  return false;
}

// Calls f for root and every node below it, as AnyInTree walks them.
template <class F>
void ForEachInTree(xmlNodePtr root, F f) {
  AnyInTree(root, [&f](xmlNodePtr n) {
    f(n);
    return false;
  });
}

inline bool HasChildrenShown(xmlNodePtr node) {
  return node->type == XML_ELEMENT_NODE || node->type == XML_DOCUMENT_NODE;
}

}  // namespace msxml::detail
