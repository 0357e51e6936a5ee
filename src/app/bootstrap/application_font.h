#pragma once

class QApplication;

// The theme's font family is "VantrelSans"; on this platform it resolves to the installed CJK
// sans-serif face so that Chinese text never falls back glyph by glyph.
void installApplicationFont(QApplication &app);
