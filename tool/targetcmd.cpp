/*
 * targetcmd.cpp --
 *
 *	"_stowcask_target", the wrapping tool's view of the targets it can
 *	wrap for (archive/target.h): the platforms and engines, which of them
 *	this program is, and the platform of an executable from its header.
 */

#include "tool/tool.h"

#include "archive/target.h"
#include "common/readat.h"
#include "common/subcommands.h"
#include "identity.h"
#include "store/image.h"

#include <string_view>

namespace {

/* This program's engine: the Tcl it embeds, as store/image.h says. */
constexpr std::string_view OwnEngine = Et_OwnEngine.version;
/* The table names this program's runtimes as the build names them. */
static_assert(Et_OwnEngine.console == std::string_view(Et_ToolName));
static_assert(Et_OwnEngine.gui == std::string_view(Et_GuiName));

Tcl_Obj *NewString(std::string_view text)
{
    return Tcl_NewStringObj(text.data(), static_cast<int>(text.size()));
}

Tcl_Obj *Row(std::initializer_list<std::string_view> fields)
{
    Tcl_Obj *row = Tcl_NewListObj(0, nullptr);
    for (std::string_view field : fields) {
        Tcl_ListObjAppendElement(nullptr, row, NewString(field));
    }
    return row;
}

/* A list of one row for each entry of a table, as 'row' gives it. */
template <typename Table, typename RowOf>
int TableResult(Tcl_Interp *interp, const Table &table, RowOf row)
{
    Tcl_Obj *list = Tcl_NewListObj(0, nullptr);
    for (const auto &entry : table) {
        Tcl_ListObjAppendElement(nullptr, list, row(entry));
    }
    Tcl_SetObjResult(interp, list);
    return TCL_OK;
}

/* {name suffix what} for each platform. */
int TargetPlatforms(Tcl_Interp *interp, Tcl_Obj *const[])
{
    return TableResult(interp, archive::Platforms,
                       [](const archive::Platform &p) {
                           return Row({p.name, p.suffix, p.what});
                       });
}

/* {version console gui} for each engine. */
int TargetEngines(Tcl_Interp *interp, Tcl_Obj *const[])
{
    return TableResult(interp, archive::Engines, [](const archive::Engine &e) {
        return Row({e.version, e.console, e.gui});
    });
}

/* {platform engine} of this program. */
int TargetOwn(Tcl_Interp *interp, Tcl_Obj *const[])
{
    Tcl_SetObjResult(interp, Row({archive::OwnPlatformName(), OwnEngine}));
    return TCL_OK;
}

/* The platform of the executable at a path, or "" when it is none of them. */
int TargetOf(Tcl_Interp *interp, Tcl_Obj *const args[])
{
    OpenFile file(interp, args[0]);
    if (!file.ok()) {
        return TCL_ERROR;
    }
    const archive::Platform *p = archive::ImagePlatform(file.reader(),
                                                        file.size());
    Tcl_SetObjResult(interp, NewString(p != nullptr ? p->name : ""));
    return TCL_OK;
}

constexpr tclhelp::Subcommand Subcommands[] = {
    {"platforms", TargetPlatforms, 0, nullptr},
    {"engines", TargetEngines, 0, nullptr},
    {"own", TargetOwn, 0, nullptr},
    {"of", TargetOf, 1, "path"},
    {nullptr, nullptr, 0, nullptr},
};

} // namespace

/*
 *----------------------------------------------------------------------
 *
 * Et_TargetCmd --
 *
 *	    _stowcask_target platforms   {name suffix what} of each platform
 *	    _stowcask_target engines     {version console gui} of each engine
 *	    _stowcask_target own         {platform engine} of this program
 *	    _stowcask_target of path     the platform of an executable, from
 *	                                 its ELF or PE header, or ""
 *
 *----------------------------------------------------------------------
 */

int Et_TargetCmd(void *, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    return tclhelp::DispatchSubcommand(Subcommands, interp, objc, objv);
}
