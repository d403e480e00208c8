// The program a layer's link check builds around every object of the
// layer's library: it runs nothing, it only has to link.
int main() { return 0; }
