# The folders of host/ and the folders each of them may include, from the bottom up; checked with the table of ml/
# by cmake/CheckFolderDependencies.cmake. A subfolder belongs to its top folder (imaging/io, imagemath/algorithms).
#
# host_folder(<folder> <folders it may include>...)
host_folder(core)
host_folder(imaging   core)
host_folder(imagemath core imaging)
host_folder(gl        core imaging imagemath)
host_folder(gui       core imaging imagemath gl)
host_folder(stream    core imaging)
host_folder(graph     core imaging)
