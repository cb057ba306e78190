/* A program that is not a DSP program: it never starts the DSP runtime. */
int main(void) { return 0; }
