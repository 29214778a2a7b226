data = [TRAINING_DATA_LIST]
batch = [BATCH_SIZE]; is3d = [IS_3D]
kernel = [KERNEL_SIZE][KERNEL_SIZE]; labels = [NB_LABELS