// Entry point of the Vestrel client.
int main() { return 0; }
