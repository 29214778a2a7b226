#pragma once

#include "host/core/Parameter.h"
#include "host/core/Properties.h"
#include "host/core/Random.h"
#include "host/imaging/DeviceStrategy.h"
#include "host/imaging/PixelType.h"
#include "ml/elements/ElementType.h"
#include "ml/support/AdvancedParameter.h"
#include "ml/support/ComputingDevice.h"
#include "ml/support/Enums.h"
#include "ml/support/Factory.h"
#include "ml/support/OperationSpecs.h"

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace Quorvane
{
	class SharedImageSet;
}

namespace Quorvane::ML
{
	class BoundingBoxSet;
	class DataElement;
	class DataItem;
	class KeypointSet;
	class TensorSet;
	class Operation;

	/// Run before or after an operation handles one element.
	using ProcessHook = std::function<void(Operation&, DataElement*)>;

	/// Base of every operation and sampler: common configuration keys, typed parameters that register
	/// themselves, field selection, dispatch of each element to its kind method, hooks and a processing record.
	///
	/// A concrete operation declares its AdvancedParameter members with `this` as owner and overrides the kind
	/// methods it supports (processImages, processPoints, ...). Subclasses that override process(DataItem&)
	/// should add `using Operation::process;` to keep the single-set overloads visible.
	class Operation
	{
	public:
		enum class ProcessingPolicy : int
		{
			EverythingButLabels = 0, ///< every field that is not a target
			Everything = 1,          ///< every field
			OnlyLabels = 2           ///< only target fields
		};

		using Specs = OperationSpecs;

		Operation(std::string name, ProcessingPolicy policy);
		virtual ~Operation();
		Operation(const Operation&) = delete;
		Operation& operator=(const Operation&) = delete;

		// ---- processing --------------------------------------------------------------------------------
		/// Processes the selected fields of the item in place; failures are exceptions.
		virtual void process(DataItem& item);
		/// The set itself goes into a one-field item "sis"; an in-place kind method changes the caller's set.
		virtual std::shared_ptr<SharedImageSet> process(std::shared_ptr<SharedImageSet> images);
		/// Processes a copy under "kpts"; the argument stays as it is.
		virtual std::shared_ptr<KeypointSet> process(std::shared_ptr<KeypointSet> points);
		/// Processes a copy under "boxes"; the argument stays as it is.
		virtual std::shared_ptr<BoundingBoxSet> process(std::shared_ptr<BoundingBoxSet> boxes);
		/// Returns an independent copy of the processed set.
		virtual std::unique_ptr<SharedImageSet> process(std::unique_ptr<SharedImageSet> images);
		virtual bool checkRequiredItemsTypes(const DataItem& item) const;

		// ---- configuration -----------------------------------------------------------------------------
		/// False (after logging why) on bad configuration; never throws for it.
		virtual bool configure(const Properties& properties);
		virtual Properties configuration() const;
		virtual void setProcessingPolicy(ProcessingPolicy policy);
		virtual void seedRandomEngine(unsigned seed);
		virtual void setComputingDevice(ComputingDevice device);
		virtual void setErrorOnUnexpectedBehaviour(bool error);
		virtual bool doesNotModifyInput() const;
		virtual bool supportsInversion() const;
		virtual void setRecordIdentifier(const std::string& identifier);

		// ---- kind methods: the base logs a trace line and returns the input -----------------------------
		virtual std::shared_ptr<SharedImageSet> processImages(std::shared_ptr<SharedImageSet> images) const;
		virtual std::shared_ptr<BoundingBoxSet> processBoxes(std::shared_ptr<BoundingBoxSet> boxes) const;
		virtual std::shared_ptr<KeypointSet> processPoints(std::shared_ptr<KeypointSet> points) const;
		virtual std::shared_ptr<SharedImageSet> processVectors(std::shared_ptr<SharedImageSet> vectors) const;
		virtual std::shared_ptr<TensorSet> processTensors(std::shared_ptr<TensorSet> tensors) const;

		// ---- device ------------------------------------------------------------------------------------
		/// The devices the operation has paths for; the base's answer: CPU and GPU.
		virtual DeviceSupport supportedDevices() const;
		/// The device setting resolved for image work on this set, once: CPU or GPU. The messages of a setting
		/// the operation has no path for come from supportedDevices (errors thrown, warnings once); fallbacks of
		/// images the GPU cannot take are warnings. A GPU path calls requireOpenGl before it uses GL.
		virtual ImageMath::DeviceStrategy deviceFor(const SharedImageSet* images) const;

		// ---- field selection and hooks -----------------------------------------------------------------
		/// The fields to process, or none for every field.
		std::optional<std::set<std::string>> selectedFields(const DataItem& item) const;
		void applyPreProcessHooks(DataElement* element);
		void applyPostProcessHooks(DataElement* element);
		void addPreProcessHook(ProcessHook hook) { m_preProcessHooks.push_back(std::move(hook)); }
		void addPostProcessHook(ProcessHook hook) { m_postProcessHooks.push_back(std::move(hook)); }
		/// One-shot hooks run during the next process(DataItem&) only and are dropped at its end.
		void addOneShotPreProcessHook(ProcessHook hook) { m_oneShotPreProcessHooks.push_back(std::move(hook)); }
		void addOneShotPostProcessHook(ProcessHook hook) { m_oneShotPostProcessHooks.push_back(std::move(hook)); }
		void clearOneShotHooks();

		// ---- state -------------------------------------------------------------------------------------
		const std::string& name() const { return m_name; }
		ProcessingPolicy processingPolicy() const { return m_processingPolicy; }
		const std::optional<std::set<std::string>>& activeFields() const { return m_activeFields; }
		/// Overrides the policy completely while set.
		void setActiveFields(std::optional<std::set<std::string>> fields) { m_activeFields = std::move(fields); }
		bool errorOnUnexpectedBehaviour() const { return m_errorOnUnexpectedBehaviour; }
		std::optional<unsigned> seed() const { return m_seed; }
		ComputingDevice computingDevice() const { return m_computingDevice; }
		const std::string& recordIdentifier() const { return m_recordIdentifier; }
		/// The operation's own generator (PCG64); const kind methods draw from it too.
		Random::Generator& randomGenerator() const { return m_random; }
		Random::Pcg64Engine& randomEngine() const { return m_random.engine(); }
		const std::vector<ParameterBase*>& parameters() const { return m_parameters; }
		const std::map<std::string, ElementType>& requiredItemsTypes() const { return m_requiredItemsTypes; }

		/// Called by AdvancedParameter when it is constructed with this operation as owner.
		void registerParameter(ParameterBase* parameter);
		/// Called by a parameter (and by configure for its own keys) when a configuration names an enumeration
		/// value that does not exist, and by configure for every value a parameter refused (one that does not
		/// parse, a required one missing); the message is already logged.
		void rejectedValue(const std::string& message) { m_rejectedValues.push_back(message); }
		/// The messages of the values that the last configure() refused. An operation fails its configuration when
		/// this is not empty, also one that otherwise reports success whatever it meets.
		const std::vector<std::string>& rejectedValues() const { return m_rejectedValues; }
		/// Parameters the subclass reads itself in its configure; the base only counts their names as known.
		void setManuallyConfiguredParameters(const std::vector<ParameterBase*>& parameters);
		/// A block of the configuration that the subclass reads itself (a random choice's "operations"); the base
		/// refuses blocks that nothing reads. `type` is what describe calls the block's value.
		void readsBlock(const std::string& name, const std::string& type) { m_blocks[name] = type; }
		/// The blocks the subclass reads itself, each with what describe calls its value.
		const std::map<std::string, std::string>& blocksRead() const { return m_blocks; }
		/// Configures only the listed parameters (skipping manually configured ones); false when one fails.
		bool configureOnly(const Properties& properties, const std::vector<ParameterBase*>& parameters);

		// ---- reporting ---------------------------------------------------------------------------------
		/// Logs the "Wrong value for parameter" error; the caller then returns false.
		void configFailed(const std::string& key) const;
		void logDeprecatedParam(const std::string& oldKey, const std::string& newKey) const;
		/// Logs each distinct text once per operation object; throws every time under the error setting.
		void warnOperationUnexpectedBehaviour(const std::string& text) const;
		/// The same, logged once per operation object for each key: a warning whose details change from item to item
		/// is said once in a run, with those of the first item it meets.
		void warnOperationUnexpectedBehaviourOnce(const std::string& key, const std::string& text) const;
		/// Throws OperationException "[ML.<name>] <text>".
		[[noreturn]] void throwOperationError(const std::string& text) const;
		/// Throws PixelTypeException "[ML.<name>] <text>" followed by the type refused ("... Got Short (signed 16-bit)
		/// pixels"); process() adds the field.
		[[noreturn]] void throwPixelTypeError(const std::string& text, PixelType type) const;
		/// `text` followed by the type refused, for operations whose errors carry another prefix.
		static std::string pixelTypeRefusal(const std::string& text, PixelType type);
		/// "Parameter '<key>' must not be negative, got -2 in [-2, 1, 1]" for the first negative value; empty when
		/// none is.
		static std::string negativeValueError(const std::string& key, const std::vector<double>& values);

		static std::string processingPolicyToString(ProcessingPolicy policy);
		/// Throws std::runtime_error for an unknown text.
		static ProcessingPolicy stringToProcessingPolicy(const std::string& text);

		/// Creates and configures an operation through the registered operation factories; null on failure.
		static std::unique_ptr<Operation> createFromFactories(const Specs& specs);

	protected:
		/// Brings the set's images to the device deviceFor chooses, which it returns: their GPU copies (after
		/// requireOpenGl) or their CPU pixels, made current.
		ImageMath::DeviceStrategy prepareInputForDevice(SharedImageSet& images) const;
		/// The same for a device the operation has resolved already.
		void prepareInputForDevice(SharedImageSet& images, ImageMath::DeviceStrategy device) const;
		/// Makes an OpenGL context current for a GPU path. Only ForceGPU chooses the GPU without one; when none
		/// can be made, that fails here with a clear message instead of deep inside the GL layer.
		void requireOpenGl() const;
		/// True (after a warning) for a null or empty set.
		bool inputIsEmptyOrNull(const SharedImageSet* images) const;
		/// Warns (as warnOperationUnexpectedBehaviour) of the named fields that the item does not hold, naming them
		/// and the fields it holds.
		void warnOfMissingFields(const DataItem& item, const std::set<std::string>& named) const;
		/// For the end of a configure that checks its values together: true for an empty `problem`, else false
		/// after logging it under the operation's category.
		bool valuesAccepted(const std::string& problem) const;
		/// "ML." followed by the name: the category of the operation's own log lines.
		std::string logCategory() const { return "ML." + m_name; }

		std::string m_name;
		ProcessingPolicy m_processingPolicy;
		ProcessingPolicy m_defaultProcessingPolicy; ///< the constructor's, which configuration() writes as the default
		std::optional<std::set<std::string>> m_activeFields;
		mutable std::set<std::string> m_warnedMessages;
		mutable std::set<std::string> m_warnedKeys;
		bool m_errorOnUnexpectedBehaviour = false;
		std::optional<unsigned> m_seed;
		mutable Random::Generator m_random;
		static constexpr ComputingDevice DefaultDevice = ComputingDevice::GPUIfOpenGl;
		ComputingDevice m_computingDevice = DefaultDevice;
		std::vector<ParameterBase*> m_parameters;
		std::vector<ParameterBase*> m_manuallyConfiguredParameters;
		std::map<std::string, std::string> m_blocks;
		std::vector<std::string> m_rejectedValues;
		std::map<std::string, ElementType> m_requiredItemsTypes;
		std::string m_recordIdentifier;
		std::vector<ProcessHook> m_preProcessHooks;
		std::vector<ProcessHook> m_postProcessHooks;
		std::vector<ProcessHook> m_oneShotPreProcessHooks;
		std::vector<ProcessHook> m_oneShotPostProcessHooks;
	};

	/// Factory of operations by registered name; properties, when given, configure the new operation.
	using OperationFactory = Factory<Operation, std::optional<const Properties>>;

	/// A typed parameter owned by an operation: declare as a member constructed with `this`.
	template <typename T> using OperationParameter = AdvancedParameter<T, Operation>;

	/// The factory registered under the name, created empty on first request; never null.
	OperationFactory* getSubOperationFactory(const std::string& name);
	/// The plug-in's own factory, "CppOperationFactory".
	OperationFactory* getCppOperationFactory();

	// The operation parameters of the common types are compiled once, in Operation.cpp (see Parameter.h).
#define QV_OPERATION_PARAMETER_EXTERN(T) extern template class AdvancedParameter<T, Operation>;
	QV_PARAMETER_TYPES(QV_OPERATION_PARAMETER_EXTERN)
	QV_OPERATION_PARAMETER_EXTERN(PaddingMode)
	QV_OPERATION_PARAMETER_EXTERN(ParamUnit)
#undef QV_OPERATION_PARAMETER_EXTERN
} // namespace Quorvane::ML

namespace Quorvane
{
	extern template class Parameter<PaddingMode>;
	extern template class Parameter<ML::ParamUnit>;
}
