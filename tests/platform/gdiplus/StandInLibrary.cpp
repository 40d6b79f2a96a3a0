// A shared library that stands in for a format library under that library's soname and offers
// none of its calls: LoadedLibrariesTest puts it first on the library path of a child process,
// which must then draw that format's pictures white with the reason.
