// Placeholder until the start-up sequence lands.
int RunKestrel(int, char**) { return 0; }
