// The lower limit of the hand-over benchmark: a program that does nothing,
// linked with the same shared libraries as the shell, so that running it costs
// what loading them costs.
int main() { return 0; }
