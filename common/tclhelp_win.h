/*
 * tclhelp_win.h --
 *
 *	Tcl's conversions between UTF-8 and Windows's UTF-16, for the
 *	Windows back ends (*_win.cpp) alone: Tcl defines them on Windows
 *	only.
 */

#ifndef STOWCASK_COMMON_TCLHELP_WIN_H
#define STOWCASK_COMMON_TCLHELP_WIN_H

#include "common/tclengine.h"
#include "common/tclhelp.h"

#include <string>
#include <string_view>

namespace tclhelp {

/*
 * Text in UTF-8 from UTF-16 (the system's wide text), and back. Tcl's own
 * conversions, so that every UTF-16 unit, a lone surrogate included, has
 * its interpreter form and comes back unchanged.
 */
inline std::string FromWide(std::wstring_view wide)
{
    DString ds;
    tclengine::WideToUtf(wide.data(), static_cast<Tcl_Size>(wide.size()),
                         ds.get());
    return std::string(ds.view());
}

inline std::wstring ToWide(std::string_view utf)
{
    DString ds;
    const wchar_t *wide = tclengine::UtfToWide(
        utf.data(), static_cast<Tcl_Size>(utf.size()), ds.get());
    return std::wstring(wide, static_cast<size_t>(Tcl_DStringLength(ds.get()))
                                  / sizeof(wchar_t));
}

} // namespace tclhelp

#endif /* STOWCASK_COMMON_TCLHELP_WIN_H */
