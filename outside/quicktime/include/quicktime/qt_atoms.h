// QT atom containers: a tree of typed, numbered atoms in one handle, in the file format's layout (a 12-byte
// container header, then the root atom 'sean'; every atom a 20-byte header of size, type, ID, reserved and
// child count, all big-endian, then its children or its data). Leaf data is stored as given: values meant for
// other readers are put big-endian by the caller.
//
// A QTAtom is the offset of an atom in its container, so inserting may move atoms after the insertion point:
// find an atom again after changing the container.
#pragma once

#include "quicktime/qt_types.h"

typedef Handle QTAtomContainer;
typedef int32_t QTAtom;
typedef OSType QTAtomType;
typedef int32_t QTAtomID;

constexpr QTAtom kParentAtomIsContainer = 0;

OSErr QTNewAtomContainer(QTAtomContainer* atomData);
OSErr QTDisposeAtomContainer(QTAtomContainer atomData);

// Inserts a leaf atom with a copy of dataSize bytes under parentAtom (kParentAtomIsContainer: the root), as
// the index-th child (from 1; 0 appends). An id of 0 takes the lowest ID not yet used among the parent's
// children of that type; an id already used there gives paramErr.
OSErr QTInsertChild(QTAtomContainer container, QTAtom parentAtom, QTAtomType atomType, QTAtomID id, int16_t index,
                    int32_t dataSize, const void* data, QTAtom* newAtom);
int16_t QTCountChildrenOfType(QTAtomContainer container, QTAtom parentAtom, QTAtomType childType);
// The index-th child (from 1) of that type, 0 when there is none; *id (optional) receives its ID.
QTAtom QTFindChildByIndex(QTAtomContainer container, QTAtom parentAtom, QTAtomType atomType, int16_t index,
                          QTAtomID* id);
QTAtom QTFindChildByID(QTAtomContainer container, QTAtom parentAtom, QTAtomType atomType, QTAtomID id,
                       int16_t* index);
// Copies a leaf atom's data, at most maxBufferSize bytes; without sizeOrLessOK, data larger than that is
// paramErr. *actualSize (optional) is the data's whole size, so a call with maxBufferSize 0 measures it.
OSErr QTCopyAtomDataToPtr(QTAtomContainer container, QTAtom atom, Boolean sizeOrLessOK, int32_t maxBufferSize,
                          void* dataPtr, int32_t* actualSize);
