// Every stand-in library exports this function, so that a bundle carrying a
// stand-in can be told from one carrying the real library by its exports
// alone (scripts/package refuses such a bundle for a release).

extern "C" __declspec(dllexport) const char* QuorvaStandInLibrary() {
  return "Quorva AI stand-in library: not for release";
}
