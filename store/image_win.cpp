/*
 * image_win.cpp --
 *
 *	Windows has no reading of the image through its file here: the
 *	store reads the compiled-in files from memory.
 */

#include "store/image.h"

bool Et_ImageRead(const void *, size_t, char *) { return false; }

std::string_view Et_StoreSection() { return {}; }
