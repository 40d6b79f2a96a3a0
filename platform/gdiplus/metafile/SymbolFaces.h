#pragma once
// The symbol faces, Symbol and Wingdings, whose codes stand for pictures and letters of other
// scripts: their text shown as the Unicode characters it stands for, on a machine without them.

#include <QString>

// Whether the face is one of them.
bool IsSymbolFace(const QString& Face);

// The text with the codes writers give in the private range (0xF020..0xF0FF) as the face's own
// codes (0x20..0xFF).
QString SymbolFaceCodes(const QString& Text);

// The text of the face as Unicode: a symbol face's codes (its own or in the private range) as the
// characters they show; other faces' text as it is.
QString SymbolFaceCharacters(const QString& Face, const QString& Text);
