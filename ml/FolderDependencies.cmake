# The folders of ml/ and the folders each of them may include, from the bottom up; nothing else. The root files
# are folders of their own: DataItem (with DataItemBatch.cpp), Operation and MLPlugin; a subfolder belongs to its
# top folder (operations/<family>, algorithms/detail). Subfolders of ml/ without a row, a row naming a folder
# above it (a cycle), an include that its row does not allow and any include of ml/ from host/ fail the build
# (target ml_folder_check) and the test MLFolderDependencies, both run by cmake/CheckFolderDependencies.cmake.
#
# ml_folder(<folder> <folders it may include>...)
ml_folder(support)
ml_folder(data         support)
ml_folder(components   support data)
ml_folder(elements     support data components)
ml_folder(DataItem     support data components elements)
ml_folder(io           support data components elements DataItem)
ml_folder(Operation    support data components elements DataItem)
ml_folder(framework    support data components elements DataItem Operation)
ml_folder(patching     support data components elements DataItem Operation framework)
ml_folder(samplers     support data components elements DataItem Operation framework patching)
ml_folder(inference    support data components elements DataItem Operation framework patching)
ml_folder(metrics      support data components elements DataItem Operation framework patching)
ml_folder(algorithms   support data components elements DataItem io Operation framework patching inference metrics)
ml_folder(operations   support data components elements DataItem io Operation framework patching samplers inference algorithms)
ml_folder(loaders      support data components elements DataItem io Operation framework samplers operations)
ml_folder(readers      support data components elements DataItem io loaders)
ml_folder(gui          support data components elements DataItem io Operation framework inference algorithms)
ml_folder(registration support data components elements DataItem io Operation framework patching samplers inference metrics
                       algorithms operations loaders readers gui)
ml_folder(MLPlugin     registration)
