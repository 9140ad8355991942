/* The hand-over benchmark's goal is measured against this: a program that
   does nothing and loads no library but the C library. */
int main(void) {
    return 0;
}
