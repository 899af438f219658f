#pragma once
// The one place where Qt strings become frame bytes and back. Frames carry
// 8-bit Windows-1252 text; characters it cannot encode become "?". Names that
// become files are UTF-8 on the file system.
#include <QString>
#include <string>
#include <string_view>

std::string ToWire(const QString& text);
QString FromWire(std::string_view bytes);
// The characters of the text that cannot travel (ToWire would make them "?"),
// each once, in order of appearance; empty when everything can.
QString UnsendableCharacters(const QString& text);
// A wire name (attachment, sound) as a file-system name.
std::string WireToFsName(std::string_view bytes);
// A file-system name (UTF-8) as wire bytes.
std::string FsNameToWire(std::string_view utf8);
