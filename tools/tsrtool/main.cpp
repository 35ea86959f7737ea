#include <charconv>
#include <cstdio>
#include <iostream>

#include "tools/tsrtool/command.h"

namespace tsr::tool {

std::map<std::string, Command>& commands() {
  static std::map<std::string, Command> table;
  return table;
}

Registrar::Registrar(const std::string& name, std::string usage, CommandFn run) {
  commands().emplace(name, Command{std::move(usage), std::move(run)});
}

void printLine(const OrderedJson& object) {
  std::string text = dumpJson(object);
  text += '\n';
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

void printText(const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

int printError(const AppError& error) {
  OrderedJson object{{"error", error.code()}, {"message", error.userMessage()}};
  if (auto cause = error.cause()) object["cause"] = *cause;
  printLine(object);
  return 1;
}

int printError(const std::string& code, const std::string& message) {
  printLine(OrderedJson{{"error", code}, {"message", message}});
  return 1;
}

Options::Options(const Args& args) {
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a.size() > 2 && a.compare(0, 2, "--") == 0) {
      if (i + 1 < args.size() && args[i + 1].compare(0, 2, "--") != 0) {
        values.emplace(a.substr(2), args[i + 1]);
        ++i;
      } else {
        flags.push_back(a.substr(2));
      }
    } else {
      positional.push_back(a);
    }
  }
}

bool Options::has(const std::string& name) const {
  if (values.count(name)) return true;
  for (const auto& f : flags)
    if (f == name) return true;
  return false;
}

std::optional<std::string> Options::value(const std::string& name) const {
  auto it = values.find(name);
  if (it == values.end()) return std::nullopt;
  return it->second;
}

std::vector<std::string> Options::all(const std::string& name) const {
  std::vector<std::string> out;
  auto [b, e] = values.equal_range(name);
  for (auto it = b; it != e; ++it) out.push_back(it->second);
  return out;
}

int64_t parseInt(const std::string& text, const std::string& what) {
  int64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) {
    throw UsageError{what + " must be a whole number: " + text};
  }
  return value;
}

}  // namespace tsr::tool

namespace {

int usage() {
  std::cerr << "usage: tsrtool COMMAND [ARGS]\n";
  for (const auto& [name, command] : tsr::tool::commands()) {
    std::cerr << "  tsrtool " << command.usage << "\n";
  }
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace tsr::tool;
  if (argc < 2) return usage();
  auto it = commands().find(argv[1]);
  if (it == commands().end()) {
    std::cerr << "tsrtool: unknown command " << argv[1] << "\n";
    return usage();
  }
  Args args(argv + 2, argv + argc);
  try {
    return it->second.run(args);
  } catch (const UsageError& e) {
    std::cerr << "tsrtool: " << e.message << "\n  tsrtool " << it->second.usage << "\n";
    return 2;
  } catch (const tsr::AppError& e) {
    return printError(e);
  } catch (const std::exception& e) {
    return printError("internal", e.what());
  }
}
