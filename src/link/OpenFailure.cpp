/*
 * Keeps one failure record per thread, so parallel opens cannot overwrite each other's cause.
 */
#include "link/OpenFailure.h"

namespace veltar {

namespace {

thread_local OpenFailure t_lastFailure;

} // namespace

OpenFailure LastOpenFailure() { return t_lastFailure; }

void NoteOpenFailure(const OpenFailure &failure) { t_lastFailure = failure; }

} // namespace veltar
