/*
 * tclhelp_win.h --
 *
 *	Tcl's conversions between UTF-8 and Windows's UTF-16, for the
 *	Windows back ends (*_win.cpp) alone: Tcl defines them on Windows
 *	only.
 */

#ifndef STOWCASK_COMMON_TCLHELP_WIN_H
#define STOWCASK_COMMON_TCLHELP_WIN_H

#include "common/tclhelp.h"

#include <string>
#include <string_view>

namespace tclhelp {

/*
 * Text in UTF-8 from UTF-16 (the system's wide text), and back. Tcl's own
 * conversions, so that every UTF-16 unit, a lone surrogate included, has
 * its interpreter form and comes back unchanged. Tcl declares them on
 * TCHAR, which is the wide character only in UNICODE builds.
 */
inline std::string FromWide(std::wstring_view wide)
{
    DString ds;
    Tcl_WinTCharToUtf(reinterpret_cast<const TCHAR *>(wide.data()),
                      static_cast<int>(wide.size() * sizeof(wchar_t)),
                      ds.get());
    return std::string(ds.view());
}

inline std::wstring ToWide(std::string_view utf)
{
    DString ds;
    const wchar_t *wide = reinterpret_cast<const wchar_t *>(
        Tcl_WinUtfToTChar(utf.data(), static_cast<int>(utf.size()), ds.get()));
    return std::wstring(wide, static_cast<size_t>(Tcl_DStringLength(ds.get()))
                                  / sizeof(wchar_t));
}

} // namespace tclhelp

#endif /* STOWCASK_COMMON_TCLHELP_WIN_H */
