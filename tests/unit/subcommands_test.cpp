// Tests of the dispatcher of commands with subcommands (common/
// subcommands.h): the row found by name or unique abbreviation, the count
// of words checked against the row, and Tcl's own messages otherwise.

#include "common/subcommands.h"
#include "common/tclengine.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Gives back the first word after the subcommand's name, "hello" for "demo echo hello". It reads
// args[0] without a check of its own: its row in Demo asks for one word, so the dispatcher refuses
// other counts before the call.
int Echo(Tcl_Interp *interp, Tcl_Obj *const args[])
{
    Tcl_SetObjResult(interp, args[0]);
    return TCL_OK;
}

int Empty(Tcl_Interp *, Tcl_Obj *const[]) { return TCL_OK; }

// The third field is the count of words, the fourth their text in the usage message, null where
// there are none. The row of null pointers closes the table and must stay last.
constexpr tclhelp::Subcommand Demo[] = {
    {"echo", Echo, 1, "text"},
    {"empty", Empty, 0, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

int DemoCmd(void *, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    return tclhelp::DispatchSubcommand(Demo, interp, objc, objv);
}

struct Case {
    const char *script;
    int code;
    const char *result;
};

// "ec" begins only one name and is accepted; "e" begins both and is refused with the two names
// listed.
constexpr Case Cases[] = {
    {"demo echo hello", TCL_OK, "hello"},
    {"demo ec hello", TCL_OK, "hello"},
    {"demo empty", TCL_OK, ""},
    {"demo", TCL_ERROR,
     "wrong # args: should be \"demo subcommand ?arg ...?\""},
    {"demo e x", TCL_ERROR,
     "ambiguous subcommand \"e\": must be echo or empty"},
    {"demo other", TCL_ERROR,
     "bad subcommand \"other\": must be echo or empty"},
    {"demo echo", TCL_ERROR, "wrong # args: should be \"demo echo text\""},
    {"demo echo a b", TCL_ERROR, "wrong # args: should be \"demo echo text\""},
    {"demo empty x", TCL_ERROR, "wrong # args: should be \"demo empty\""},
};

TEST(Subcommands, DispatchByTable)
{
    Tcl_Interp *interp = Tcl_CreateInterp();
    Tcl_CreateObjCommand(interp, "demo", DemoCmd, nullptr, nullptr);
    for (const Case &c : Cases) {
        int code = tclengine::Eval(interp, c.script);
        EXPECT_EQ(code, c.code) << c.script;
        EXPECT_EQ(std::string(Tcl_GetStringResult(interp)), c.result)
            << c.script;
    }
    Tcl_DeleteInterp(interp);
}

} // namespace
