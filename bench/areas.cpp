/*
 * Builds the table that pairs each benchmark's name with the function that runs it; the functions
 * are declared here by hand, so a new area needs both a declaration and a row.
 */
#include "bench.hpp"

namespace tessork::bench {

Area graph_area();
Area graph_rebuilds_area();
Area http_area();
int run_graph_once(const std::string& repo);
int run_graph_pages(const std::string& repo);
int run_graph_open(const std::string& repo);
int run_history(const std::string& repo);

int run_status(const std::string& repo);
int run_status_once(const std::string& repo);
int run_status_touched(const std::string& repo);

int run_refs(const std::string& repo);
int run_refs_once(const std::string& repo);

int run_settings(const std::string& dir);

std::vector<Area> areas() {
  // Rows made by a call bring their own name, as graph_area() gives "graph"; the others are named
  // here and need their function defined outside an unnamed namespace, or the link fails.
  return {
      graph_area(),
      graph_rebuilds_area(),
      {"graph-once", run_graph_once},
      {"graph-pages", run_graph_pages},
      {"graph-open", run_graph_open},
      {"history", run_history},
      {"status", run_status},
      {"status-once", run_status_once},
      {"status-touched", run_status_touched},
      {"refs", run_refs},
      {"refs-once", run_refs_once},
      {"settings", run_settings},
      http_area(),
  };
}

}  // namespace tessork::bench
