// The registry file's text form, parsed and written without a file.
#include "registry_text.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

using win32::registry::CRegKey;
using win32::registry::CRegValue;
using win32::registry::FormatRegistry;
using win32::registry::ParseRegistry;

// Every value of the tree as "path|name|type|bytes in hex", keys in tree order, for comparing trees.
void Describe(const CRegKey& key, const std::string& path, std::vector<std::string>& out) {
  // Each value becomes one line of the form path|name|type|hex bytes; for example value "d" of
  // type 4 with bytes ee ff c0 00 under A gives "A|d|4|eeffc000".
  for (const CRegValue& v : key.values) {
    std::string line = path + "|" + v.name + "|" + std::to_string(v.type) + "|";
    for (BYTE b : v.data) {
      char hex[3];
      std::snprintf(hex, sizeof hex, "%02x", b);
      line += hex;
    }
    out.push_back(line);
  }
  // A key with no values still appears as its bare path, so empty keys show in the comparison; the
  // unnamed root is left out.
  if (key.values.empty() && !path.empty()) out.push_back(path);
  for (auto& k : key.subkeys) Describe(*k, path.empty() ? k->name : path + "\\" + k->name, out);
}

std::vector<std::string> Describe(const CRegKey& root) {
  std::vector<std::string> out;
  Describe(root, "", out);
  return out;
}

// Walks down from root, creating each missing key through FindOrAdd, and returns the deepest one.
CRegKey* AddKey(CRegKey& root, std::initializer_list<const char*> path) {
  CRegKey* key = &root;
  for (const char* name : path) key = key->FindOrAdd(name);
  return key;
}

#define HEADER "Windows Registry Editor Version 5.00"

TEST(RegistryText, ParsesWhatTheRegistryEditorWritesAndWhatIsWrittenByHand) {
  struct Case {
    const char* text;
    std::vector<std::string> tree;
  };
  // Leading blank lines and a UTF-8 BOM before the header are accepted. dword text is stored
  // little-endian, so 00C0ffee becomes ee ff c0 00. In the last case the key [a\\b\] resolves to
  // A\B despite case and doubled and trailing backslashes, and the later "V" replaces "v" and
  // keeps its own spelling.
  const Case cases[] = {
      {HEADER "\r\n\r\n", {}},
      {"\r\n  \r\n" HEADER "\r\n", {}},
      {"\xEF\xBB\xBF" HEADER "\n[HKEY_LOCAL_MACHINE\\X]\n", {"HKEY_LOCAL_MACHINE", "HKEY_LOCAL_MACHINE\\X"}},
      // Escapes in names and strings; a string becomes UTF-16LE with its terminator.
      {HEADER "\r\n[A]\r\n\"q\\\"\\\\\"=\"C:\\\\x \\\"y\\\"\"\r\n",
       {"A|q\"\\|1|43003a005c0078002000220079002200" "0000"}},
      {HEADER "\r\n[A]\r\n@=\"\xc3\xa9\"\r\n", {"A||1|e9000000"}},
      {HEADER "\r\n[A]\r\n\"d\"=dword:00C0ffee\r\n", {"A|d|4|eeffc000"}},
      // Hex over continued lines, spaces around the bytes, comments and indented lines between values.
      {HEADER "\n\n; comment\n[A]\n  \"b\"=hex:01, 02,\\\n  03\n\"e\"=hex(2):41,00,00,00\n\"n\"=hex(0):\n",
       {"A|b|3|010203", "A|e|2|41000000", "A|n|0|"}},
      // Key names match without case; a later value of the same name replaces the earlier one.
      {HEADER "\r\n[A\\B]\r\n\"v\"=dword:00000001\r\n[a\\\\b\\]\r\n\"V\"=dword:00000002\r\n",
       {"A", "A\\B|V|4|02000000"}},
  };
  for (const Case& c : cases) {
    CRegKey root;
    ASSERT_TRUE(ParseRegistry(c.text, root)) << c.text;
    EXPECT_EQ(Describe(root), c.tree) << c.text;
  }
}

TEST(RegistryText, RefusesWhatIsNotARegistryFile) {
  // The cases include a wrong version number, dwords with too few or too many digits, a single hex
  // digit, an empty byte between commas, an empty or non-hex type, nothing after "=", text after a
  // closing quote, a string running off its line, an unquoted name, an empty key path and a key
  // path made only of separators, and the "-" deletion form.
  const char* cases[] = {
      "",
      "\r\n\r\n",
      "not a registry file\r\n",
      "Windows Registry Editor Version 4.00\r\n",
      HEADER "\r\n\r\n\"orphan\"=dword:00000001\r\n",
      HEADER "\r\n[HKEY_LOCAL_MACHINE\\X]\r\n\"v\"=dword:123\r\n",
      HEADER "\r\n[HKEY_LOCAL_MACHINE\\X]\r\n\"v\"=dword:123456789\r\n",
      HEADER "\r\n[HKEY_LOCAL_MACHINE\\X]\r\n\"v\"=hex:zz\r\n",
      HEADER "\r\n[HKEY_LOCAL_MACHINE\\X]\r\n\"v\"=hex:1\r\n",
      HEADER "\r\n[HKEY_LOCAL_MACHINE\\X]\r\n\"v\"=hex:01,,02\r\n",
      HEADER "\r\n[HKEY_LOCAL_MACHINE\\X]\r\n\"v\"=hex():00\r\n",
      HEADER "\r\n[HKEY_LOCAL_MACHINE\\X]\r\n\"v\"=hex(zzzzzzzzzzzz):00\r\n",
      HEADER "\r\n[HKEY_LOCAL_MACHINE\\X]\r\n\"v\"=\r\n",
      HEADER "\r\n[HKEY_LOCAL_MACHINE\\X]\r\n\"v\"=\"a\"x\r\n",
      HEADER "\r\n[HKEY_LOCAL_MACHINE\\X]\r\n\"v\"=\"a\\\r\n",
      HEADER "\r\n[HKEY_LOCAL_MACHINE\\X]\r\n\"unterminated=\"a\"\r\n",
      HEADER "\r\n[HKEY_LOCAL_MACHINE\\X]\r\nv=\"a\"\r\n",
      HEADER "\r\n[HKEY_LOCAL_MACHINE\\X\r\n",
      HEADER "\r\n[]\r\n",
      HEADER "\r\n[\\\\]\r\n",
      HEADER "\r\n[-HKEY_LOCAL_MACHINE\\X]\r\n",
  };
  for (const char* text : cases) {
    CRegKey root;
    EXPECT_FALSE(ParseRegistry(text, root)) << text;
  }
}

// Each value in the form the registry editor uses for it, and the text reads back to the same tree.
TEST(RegistryText, WritesEachValueInItsFormAndReadsItBack) {
  auto value = [](const char* name, DWORD type, std::vector<BYTE> data) {
    return CRegValue{.name = name, .type = type, .data = std::move(data)};
  };
  std::vector<BYTE> ramp(25);
  for (size_t i = 0; i < ramp.size(); i++) ramp[i] = static_cast<BYTE>(i);
  struct Case {
    CRegValue value;
    const char* line;
  };
  // Strings that would not read back to the same bytes are written as hex(1): missing or
  // odd-length terminators, an embedded newline or NUL. REG_EXPAND_SZ is always written as hex(2),
  // a dword of the wrong length as hex(4), and a qword as hex(b). The 25-byte ramp wraps after 24
  // bytes onto an indented continuation line.
  const Case cases[] = {
      {value("", REG_SZ, {'a', 0, 0, 0}), "@=\"a\""},
      {value("s\"\\", REG_SZ, {'"', 0, '\\', 0, 0, 0}), "\"s\\\"\\\\\"=\"\\\"\\\\\""},
      {value("d", REG_DWORD, {0xee, 0xff, 0xc0, 0x00}), "\"d\"=dword:00c0ffee"},
      // Strings that would not read back to the same bytes are written as hex.
      {value("u", REG_SZ, {'a', 0}), "\"u\"=hex(1):61,00"},
      {value("o", REG_SZ, {'a', 0, 0}), "\"o\"=hex(1):61,00,00"},
      {value("l", REG_SZ, {'a', 0, '\n', 0, 0, 0}), "\"l\"=hex(1):61,00,0a,00,00,00"},
      {value("z", REG_SZ, {'a', 0, 0, 0, 'b', 0, 0, 0}), "\"z\"=hex(1):61,00,00,00,62,00,00,00"},
      {value("e", REG_EXPAND_SZ, {'a', 0, 0, 0}), "\"e\"=hex(2):61,00,00,00"},
      {value("w", REG_DWORD, {1, 2}), "\"w\"=hex(4):01,02"},
      {value("q", REG_QWORD, {1, 0, 0, 0, 0, 0, 0, 0}), "\"q\"=hex(b):01,00,00,00,00,00,00,00"},
      {value("n", REG_NONE, {}), "\"n\"=hex(0):"},
      {value("b", REG_BINARY, ramp),
       "\"b\"=hex:00,01,02,03,04,05,06,07,08,09,0a,0b,0c,0d,0e,0f,10,11,12,13,14,15,16,17,\\\r\n  18"},
  };
  for (const Case& c : cases) {
    CRegKey root;
    AddKey(root, {"HKEY_CURRENT_USER", "K"})->values.push_back(c.value);
    const std::string text = FormatRegistry(root);
    // Every key on the path is written, even the empty HKEY_CURRENT_USER, each header followed by
    // a blank line.
    EXPECT_EQ(text, std::string(HEADER "\r\n\r\n[HKEY_CURRENT_USER]\r\n\r\n[HKEY_CURRENT_USER\\K]\r\n") + c.line +
                        "\r\n\r\n");
    CRegKey back;
    ASSERT_TRUE(ParseRegistry(text, back)) << text;
    // The round trip is checked by comparing the trees' descriptions, not their text.
    EXPECT_EQ(Describe(back), Describe(root)) << text;
  }
}

TEST(RegistryText, WritesKeysInTreeOrderAndAnEmptyTreeAsTheHeaderAlone) {
  CRegKey root;
  EXPECT_EQ(FormatRegistry(root), HEADER "\r\n\r\n");
  AddKey(root, {"HKEY_LOCAL_MACHINE", "B"});
  AddKey(root, {"HKEY_LOCAL_MACHINE", "A", "Inner"});
  AddKey(root, {"HKEY_CURRENT_USER"});
  // Keys come out depth-first in the order they were added, B before A, and are not sorted; an
  // empty tree is just the header and a blank line.
  EXPECT_EQ(FormatRegistry(root), HEADER "\r\n\r\n"
                                         "[HKEY_LOCAL_MACHINE]\r\n\r\n"
                                         "[HKEY_LOCAL_MACHINE\\B]\r\n\r\n"
                                         "[HKEY_LOCAL_MACHINE\\A]\r\n\r\n"
                                         "[HKEY_LOCAL_MACHINE\\A\\Inner]\r\n\r\n"
                                         "[HKEY_CURRENT_USER]\r\n\r\n");
}

}  // namespace
