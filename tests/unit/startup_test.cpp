// Tests of Et_StartInterp's failure path: an error that escapes start-up
// is reported on standard error with its trace and ends the process with
// status 1, whatever the application did about it.

#include "store/store.h"
#include "runtime/runtime.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <unistd.h>

namespace {

// Replaces a compiled-in file for this process only (tests run it in a
// child process) and runs start-up on a new interpreter.
int StartWith(const char *name, const char *text)
{
    Et_BuiltinInit();
    Et_BuiltinAdd(name, text, static_cast<int>(std::strlen(text)));
    dup2(2, 1); // the evaluation trace goes to standard output
    Tcl_Interp *interp = Tcl_CreateInterp();
    return Et_StartInterp(interp);
}

TEST(StartupDeathTest, ErrorsEscapingStartupAreReported)
{
    struct Case {
        const char *file;
        const char *text;
        const char *stderrPattern;
    } cases[] = {
        {"tclsh/stowcaskTCLSH.tcl", "set a 1\nerror {startup boom}\n",
         "startup boom\n    while executing\n\"error \\{startup boom\\}\"\n"
         "    \\(file \"tclsh/stowcaskTCLSH.tcl\" line 2\\)"},
        {"tclsh/stowcaskTCLSH.tcl",
         "set Et_EvalTrace 1\nerror {traced \u00e9}\n",
         "Et_Bgerror \"traced \u00e9\"\ntraced \u00e9\n"},
        {"C:/TCL/lib/tcl8.3/init.tcl", "error {init broke}\n", "init broke"},
    };
    for (const Case &c : cases) {
        EXPECT_EXIT(StartWith(c.file, c.text), testing::ExitedWithCode(1),
                    c.stderrPattern)
            << c.file;
    }
}

TEST(StartupDeathTest, NothingKeepsTheProcessAfterAnError)
{
    // An application's bgerror sees the error, a redefined exit or
    // Et_Bgerror cannot keep the process, and neither can a report that
    // cannot be written: status 1, never a return into Tcl's main loop.
    const char *scripts[] = {
        "proc bgerror m {puts stderr \"handled: $m\"}\nerror boom\n",
        "rename exit {}\nerror boom\n",
        "proc Et_Bgerror m {}\nerror boom\n",
        "close stderr\nerror boom\n",
    };
    for (const char *script : scripts) {
        EXPECT_EXIT(
            std::exit(StartWith("tclsh/stowcaskTCLSH.tcl", script) + 10),
            testing::ExitedWithCode(1), "")
            << script;
    }
}

} // namespace
