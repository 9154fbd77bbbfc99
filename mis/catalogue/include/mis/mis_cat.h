// Texts of the server's message catalogue "vx_mis.cat", set 26.
#pragma once

// The text numbered `number`: from the catalogue when it can be opened
// (through NLSPATH), otherwise the built-in default; "" for an unknown number.
const char* vx_mis_cat_text(int number);
