// Appends the executable's checksum to it after linking (replaced by the real tool).
int main() { return 0; }
