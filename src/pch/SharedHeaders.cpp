// Nothing of its own: the targets that compile this file exist to build the
// libraries' shared precompiled headers (src/pch/CMakeLists.txt).
