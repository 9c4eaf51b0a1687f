# Velcore: the whole-file writer's cost on a settings file, and what the folder sync adds.
zor_add_bench(replace_file_bench
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/ReplaceFileBench.cpp
  LIBS Velcore)
