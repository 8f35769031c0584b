// AddressSanitizer settings of every fuzz target (ASAN_OPTIONS still overrides them).
// Each input builds and frees a whole connection; with the default quarantine of 256 MB every
// allocation lands on memory not touched for hundreds of inputs, and the 4 KB fill of each new
// block is paid again and again. A quarantine of 16 MB still spans many inputs, so a block used
// after its free within an input is found as before.
extern "C" const char *__asan_default_options()
{
  return "quarantine_size_mb=16:max_malloc_fill_size=0";
}
