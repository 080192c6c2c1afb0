int RunKestrel(int argc, char** argv);

int main(int argc, char** argv) {
  return RunKestrel(argc, argv);
}
