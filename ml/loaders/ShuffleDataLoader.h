#pragma once

#include "ml/loaders/DataLoader.h"

namespace Quorvane::ML
{
	/// Reads a block of items from its single source (the whole source, or "shuffle_buffer" items), permutes it
	/// with the loader's generator and hands the block out in that order before reading the next one. The
	/// generator runs on across blocks and epochs, so every epoch gets a new order; the same seed repeats them.
	class ShuffleDataLoader : public DataLoader
	{
	public:
		/// A negative shuffle buffer takes the whole source as one block (refused for an endless source).
		ShuffleDataLoader(std::unique_ptr<DataLoader> source, int shuffleBuffer = -1, int seed = 0, bool verbose = false);
		/// The factory's constructor.
		ShuffleDataLoader(std::vector<std::unique_ptr<DataLoader>> sources, const Properties& properties);

		void configure(const Properties* p) override;
		std::optional<DataItem> next() override;
		std::optional<uint64_t> size() const override;
		void reset() override;

	private:
		void checkSource();

		AdvancedParameter<int, DataLoader> m_shuffleBuffer{"shuffle_buffer", -1, this, ParamRequired::No};
		uint64_t m_position = 0;
		uint64_t m_limit = 0;
		uint64_t m_count = 0;
		std::vector<DataItem> m_buffer;
		std::vector<size_t> m_permutation;
	};

	/// Keeps "buffer_size" items of its single source and hands out a uniformly chosen one per call, refilling
	/// its place with the next source item; when the source runs dry the rest comes out in random order. Needs
	/// memory for the buffer only and mixes items across the whole stream.
	class RandomizeDataLoader : public DataLoader
	{
	public:
		/// A buffer size below 1 throws DataLoaderException "Buffer size must be positive, got: " and the value.
		RandomizeDataLoader(std::unique_ptr<DataLoader> source, int bufferSize, int seed = 0, bool verbose = false);
		/// The factory's constructor.
		RandomizeDataLoader(std::vector<std::unique_ptr<DataLoader>> sources, const Properties& properties);

		void configure(const Properties* p) override;
		std::optional<DataItem> next() override;
		std::optional<uint64_t> size() const override;
		void reset() override;

	private:
		enum class State : int32_t
		{
			Filling = 0,
			Streaming = 1,
			Draining = 2
		};

		void checkBufferSize();
		void fill();
		DataItem takeAt(size_t index);
		size_t drawIndex();
		void logState(const std::string& text) const;

		AdvancedParameter<int, DataLoader> m_bufferSize{"buffer_size", -1, this, ParamRequired::Yes};
		State m_state = State::Filling;
		std::vector<DataItem> m_buffer;
	};
} // namespace Quorvane::ML
