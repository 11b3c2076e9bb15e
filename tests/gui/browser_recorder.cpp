// Stands in for the default browser: browser_recorder REPORT URL writes the URL to REPORT.
#include <fstream>

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  std::ofstream out(argv[1], std::ios::binary);
  out << argv[2] << '\n';
  return out ? 0 : 1;
}
