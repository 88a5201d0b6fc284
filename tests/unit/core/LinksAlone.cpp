// Linked with the whole core library and nothing but its data libraries: a core function that
// only a platform adapter defines (or a platform library the core calls) fails this link.
int main() {
    return 0;
}
