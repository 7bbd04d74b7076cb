# A second script that the main script sources from the executable.

proc greet {name} {
    return "Hello, $name, from a wrapped Tcl application!"
}
