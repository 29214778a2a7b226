# The folders of host/ and the folders each of them may include, from the bottom up; checked with the table of ml/
# by cmake/CheckFolderDependencies.cmake. A subfolder belongs to its top folder (imaging/io, imagemath/algorithms).
#
# host_folder(<folder> <folders it may include>...)
host_folder(core)
host_folder(files     core)
host_folder(imaging   core files)
host_folder(imagemath core files imaging)
host_folder(gl        core files imaging imagemath)
host_folder(gui       core files imaging imagemath gl)
host_folder(stream    core files imaging)
host_folder(graph     core files imaging)
