/* A library of the cfx tests that lacks the functions a page asks for. */
int somethingElse(void) {
    return 1;
}
