#pragma once

#include "ml/loaders/MapDataLoader.h"
#include "ml/operations/random/RandomChoiceOperation.h"

namespace Quorvane::ML
{
	class ImageROISampler;

	/// Cuts a region out of every item of its source: a random choice picks one of its region-of-interest
	/// samplers by weight, which crops or pads every field to the region it places. The work runs as the mapped
	/// function of an inner MapDataLoader (this loader, the inner map loader, the source), with an OpenGL
	/// context current. "sampler_selection_seed" (0 or more) seeds the choice and the samplers.
	///
	/// Keys: "sampler_set" (required: one block per sampler, named after it), "sampler_selection_seed",
	/// "num_parallel_calls" (ignored), and the chooser's own keys ("operation_weights").
	class SampleDataLoader : public DataLoader
	{
	public:
		SampleDataLoader(std::unique_ptr<DataLoader> source, const std::vector<Operation::Specs>& samplers, int samplerSelectionSeed = -1,
		                 bool verbose = false);
		/// No weights give every sampler the weight 1.
		SampleDataLoader(std::unique_ptr<DataLoader> source, const std::vector<std::shared_ptr<ImageROISampler>>& samplers,
		                 std::optional<std::vector<float>> weights = std::nullopt, int samplerSelectionSeed = -1, bool verbose = false);
		/// The factory's constructor.
		SampleDataLoader(std::vector<std::unique_ptr<DataLoader>> sources, const Properties& properties);
		~SampleDataLoader() override;

		void configure(const Properties* p) override;
		std::optional<DataItem> next() override;
		std::optional<uint64_t> size() const override;
		/// Re-initialises the source, restarts the seeded samplers and the seeded choice, resets.
		void reinit() override;
		/// Seeds the choice, every sampler and the chain below.
		void setRandomSeed(unsigned seed) override;
		/// Code 1 when a sampler is not a native operation.
		Status canBePrefetched() const override;

		/// Connects the seed handler; the constructors already do.
		void setupParametersSignals();
		/// Installs the sampling function into the inner loader; "Invalid samplers set" without a chooser.
		void initMapFunction();
		const RandomChoiceOperation& chooser() const { return *m_chooser; }
		int samplerSelectionSeed() const { return m_samplerSelectionSeed.value(); }
		void setSamplerSelectionSeed(int seed) { m_samplerSelectionSeed.setValue(seed); }

	protected:
		/// Its parameters go on to the sampler choice, an operation that warns of the ones it does not know.
		std::vector<std::string> ownKeys(const Properties& p) const override;

	private:
		SampleDataLoader(std::unique_ptr<DataLoader> source, std::unique_ptr<RandomChoiceOperation> chooser, int samplerSelectionSeed,
		                 bool verbose);
		void sample(DataItem& item);

		std::unique_ptr<RandomChoiceOperation> m_chooser;
		AdvancedParameter<int, DataLoader> m_samplerSelectionSeed{"sampler_selection_seed", -1, this, ParamRequired::No};
	};
} // namespace Quorvane::ML
