/*
 * peresources.cpp --
 *
 *	"_stowcask_peresources", the wrapping tool's access to the resource
 *	rewrite: it reads a Windows stub and the files named by the resource
 *	options and writes the stub with the new resources as the head of
 *	the tool's output.
 */

#include "tool/tool.h"

#include "common/readat.h"
#include "common/tclhelp.h"
#include "process/process.h"
#include "winres/winres.h"

#include <functional>
#include <string>

namespace {

/*
 * Reads a whole file as bytes, with one positioned read into a buffer of
 * its size; false with the interpreter's message.
 */
bool ReadFile(Tcl_Interp *interp, Tcl_Obj *path, std::string &out)
{
    OpenFile file(interp, path);
    if (!file.opened()) {
        return false;
    }
    bool ok = file.size() >= 0;
    if (ok) {
        out.resize(static_cast<size_t>(file.size()));
        ok = file.reader().Read(0, out.data(), file.size());
    }
    if (!ok) {
        Tcl_SetObjResult(interp, Tcl_ObjPrintf("error reading \"%s\": %s",
                                               Tcl_GetString(path),
                                               Tcl_PosixError(interp)));
    }
    return ok;
}

int Fail(Tcl_Interp *interp, const std::string &message)
{
    Tcl_SetObjResult(interp, Tcl_NewStringObj(message.c_str(), -1));
    Tcl_SetErrorCode(interp, "STOWCASK", "RESOURCES", nullptr);
    return TCL_ERROR;
}

/* A failed write to the output, whose message is in the interpreter. */
struct WriteFailed {};

/* What is written of the stub: the rewrite, or the unsigned copy. */
using StubWriter =
    std::function<bool(io::ByteSource &, uint64_t, const winres::Sink &)>;

/*
 * Writes the stub, as writer makes it, to the channel out (the tool's
 * output, created anew and still empty), from its start; leaves the
 * channel at the end of what was written. *wrote says whether the writer
 * wrote anything. A refusal reads "cannot VERB the stub "PATH"OBJECT:
 * REASON". On failure the caller removes the output.
 */
int WriteStub(Tcl_Interp *interp, Tcl_Obj *stubPath, Tcl_Channel out,
              const char *verb, const char *object, const StubWriter &writer,
              bool *wrote)
{
    /* The running tool by the name the system gave it, as the copy opens it. */
    Tcl_Channel stub = Et_OpenOwnFile(interp, stubPath);
    if (stub == nullptr) {
        return TCL_ERROR;
    }
    Tcl_WideInt size = Tcl_Seek(stub, 0, SEEK_END);
    PositionedReader reader(stub);
    auto failed = [&]() {
        Tcl_SetObjResult(interp, Tcl_ObjPrintf("error writing \"%s\": %s",
                                               Tcl_GetChannelName(out),
                                               Tcl_PosixError(interp)));
        return WriteFailed();
    };
    uint64_t written = 0;
    winres::Sink sink{
        [&](const char *data, size_t n) {
            if (Tcl_Write(out, data, static_cast<int>(n))
                != static_cast<int>(n)) {
                throw failed();
            }
            written += n;
        },
        [&](uint64_t at, const char *data, size_t n) {
            if (Tcl_Flush(out) != TCL_OK
                || Tcl_Seek(out, static_cast<Tcl_WideInt>(at), SEEK_SET) < 0
                || Tcl_Write(out, data, static_cast<int>(n))
                       != static_cast<int>(n)) {
                throw failed();
            }
        },
    };
    int code = TCL_OK;
    try {
        if (size < 0) {
            throw winres::Error("it could not be read");
        }
        *wrote = writer(reader, static_cast<uint64_t>(size), sink);
        if (*wrote
            && (Tcl_Flush(out) != TCL_OK
                || Tcl_Seek(out, static_cast<Tcl_WideInt>(written), SEEK_SET)
                       < 0)) {
            throw failed();
        }
    } catch (const winres::Error &e) {
        Fail(interp, std::string("cannot ") + verb + " the stub \""
                         + Tcl_GetString(stubPath) + "\"" + object + ": "
                         + e.what());
        code = TCL_ERROR;
    } catch (const WriteFailed &) {
        code = TCL_ERROR;
    }
    Tcl_Close(nullptr, stub);
    return code;
}

} // namespace

/*
 *----------------------------------------------------------------------
 *
 * Et_PeResourcesCmd --
 *
 *	"_stowcask_peresources stub outname revision channel ?option value
 *	...?" writes the stub with new resources to the channel (the tool's
 *	new, empty output, in binary mode), for the wrapped executable
 *	outname; the options are -icon file.ico,
 *	-manifest file.xml, -versioninfo file (Key=Value lines) and -version
 *	Key=Value (repeatable, applied after the file). Once any option is
 *	given the version information is written whole; strings not given
 *	default to: FileVersion
 *	the revision, ProductVersion the FileVersion, ProductName,
 *	FileDescription and InternalName the output's name without extension,
 *	OriginalFilename the output's file name.
 *
 * Results:
 *	An empty result; an error naming the file at fault and what is
 *	wrong with it.
 *
 * Side effects:
 *	Writes the channel once every check has passed. The stub and the
 *	other files are only read.
 *
 *----------------------------------------------------------------------
 */

int Et_PeResourcesCmd(void *, Tcl_Interp *interp, int objc,
                      Tcl_Obj *const objv[])
{
    if (objc < 5 || (objc - 5) % 2 != 0) {
        Tcl_WrongNumArgs(interp, 1, objv,
                         "stub outname revision channel ?option value ...?");
        return TCL_ERROR;
    }
    int mode;
    Tcl_Channel out = Tcl_GetChannel(interp, Tcl_GetString(objv[4]), &mode);
    if (out == nullptr) {
        return TCL_ERROR;
    }
    std::string outname = tclhelp::ToUtf8(objv[2]);
    std::string tail = outname.substr(outname.find_last_of("/\\")
                                              == std::string::npos
                                          ? 0
                                          : outname.find_last_of("/\\") + 1);
    std::string root = tail.substr(
        0, tail.rfind('.') == 0 || tail.rfind('.') == std::string::npos
               ? tail.size()
               : tail.rfind('.'));
    winres::VersionStrings version = {
        {"FileDescription", root},
        {"InternalName", root},
        {"OriginalFilename", tail},
        {"ProductName", root},
    };
    winres::Changes changes;
    winres::VersionStrings given;
    std::vector<std::string> pairs;
    try {
        for (int i = 5; i < objc; i += 2) {
            std::string option = Tcl_GetString(objv[i]);
            std::string what = option.substr(1) + " file \""
                               + Tcl_GetString(objv[i + 1]) + "\"";
            std::string bytes;
            if (option == "-version") {
                pairs.push_back(tclhelp::ToUtf8(objv[i + 1]));
                continue;
            }
            if (option != "-icon" && option != "-manifest"
                && option != "-versioninfo") {
                return Fail(interp, "bad option \"" + option
                                        + "\": must be -icon, -manifest, "
                                          "-version or -versioninfo");
            }
            if (!ReadFile(interp, objv[i + 1], bytes)) {
                return TCL_ERROR;
            }
            try {
                if (option == "-icon") {
                    changes.icon = winres::ParseIco(bytes);
                } else if (option == "-manifest") {
                    changes.manifest = winres::CheckManifest(bytes);
                } else {
                    for (auto &[key, value] : winres::ParseVersionFile(bytes)) {
                        given[key] = value;
                    }
                }
            } catch (const winres::Error &e) {
                throw winres::Error(what + ": " + e.what());
            }
        }
        for (const std::string &pair : pairs) {
            size_t eq = pair.find('=');
            if (eq == std::string::npos) {
                throw winres::Error("-version \"" + pair
                                    + "\" is not Key=Value");
            }
            given[winres::VersionKey(pair.substr(0, eq))] = pair.substr(eq + 1);
        }
        for (auto &[key, value] : given) {
            version[key] = value;
        }
        if (!given.count("FileVersion")) {
            version["FileVersion"] = Tcl_GetString(objv[3]);
        }
        if (!given.count("ProductVersion")) {
            version["ProductVersion"] = version["FileVersion"];
        }
        changes.version = version;
        /* A bad version is refused before the stub is read. */
        winres::BuildVersionInfo(version);

        bool wrote;
        return WriteStub(
            interp, objv[1], out, "give", " resources",
            [&changes](io::ByteSource &source, uint64_t size,
                       const winres::Sink &sink) {
                winres::RewriteResources(source, size, changes, sink);
                return true;
            },
            &wrote);
    } catch (const winres::Error &e) {
        return Fail(interp, e.what());
    }
}

/*
 *----------------------------------------------------------------------
 *
 * Et_PeUnsignedCmd --
 *
 *	"_stowcask_peunsigned stub channel" writes a signed Windows stub to
 *	the channel (the tool's new, empty output, in binary mode) as it was
 *	before it was signed: without its certificate table and the padding
 *	in front of it, the security directory entry cleared, the checksum
 *	summed anew. The signature would not hold for the wrapped output,
 *	and the launcher finds its records behind the image, not behind a
 *	certificate table.
 *
 * Results:
 *	1 when the stub was written; 0, with nothing written, when it is no
 *	PE image or is not signed; an error when its certificate table does
 *	not end the file or the channel cannot be written.
 *
 *----------------------------------------------------------------------
 */

int Et_PeUnsignedCmd(void *, Tcl_Interp *interp, int objc,
                     Tcl_Obj *const objv[])
{
    if (objc != 3) {
        Tcl_WrongNumArgs(interp, 1, objv, "stub channel");
        return TCL_ERROR;
    }
    int mode;
    Tcl_Channel out = Tcl_GetChannel(interp, Tcl_GetString(objv[2]), &mode);
    if (out == nullptr) {
        return TCL_ERROR;
    }
    bool wrote = false;
    auto unsign = [](io::ByteSource &source, uint64_t size,
                     const winres::Sink &sink) {
        return winres::CopyUnsigned(source, size, sink);
    };
    if (WriteStub(interp, objv[1], out, "use", "", unsign, &wrote) != TCL_OK) {
        return TCL_ERROR;
    }
    Tcl_SetObjResult(interp, Tcl_NewBooleanObj(wrote));
    return TCL_OK;
}
