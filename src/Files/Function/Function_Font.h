// The font built-ins: queries, run-time fonts, replacement and deletion, and glyph data.
#pragma once

// font_exists .. font_delete and font_set_cache_size, among the resource built-ins.
void Font_RegisterResourceBuiltins();
// font_get_uvs, font_get_info, font_cache_glyph and font_get_texture, among the graphics built-ins.
void Font_RegisterGraphicsBuiltins();
