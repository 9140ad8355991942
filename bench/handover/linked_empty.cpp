// For comparison: a program that does nothing, linked with the desktop half's
// shared libraries, so that running it costs what loading them costs (what a
// second launch cost while the hand-over ran after them).
int main() {
    return 0;
}
