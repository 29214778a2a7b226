#pragma once

#include "host/core/Resource.h"
#include "host/imaging/QuorvaneLibPlugin.h"

#include <memory>
#include <string>
#include <vector>

namespace Quorvane
{
	/// The machine-learning plug-in object. The host creates it through `quorvaneCreatePlugin` and calls init(),
	/// which registers everything the plug-in offers (see ml/registration/Registration.h for the tables).
	///
	/// Exported C entry points of the library:
	/// - `quorvanePluginDescriptor`: the descriptor text the host's loader checks;
	/// - `quorvanePluginFormats`: the file formats the plug-in takes part in, which the loader reads beside it;
	/// - `quorvanePluginId()`: "Quorvane.ML";
	/// - `quorvaneCreatePlugin()`: a new, uninitialised MLPlugin owned by the caller;
	/// - `quorvanePluginCatalogue(visit, context)`: optional, lists every registration table of the plug-in
	///   (ml/registration/Registration.h), kind by kind in registration order; calls visit(context, kind, name,
	///   detail) for each entry and returns their count, or -1 on failure.
	/// - `quorvanePluginDescribe(name, visit, context)`: optional, describes the parameters of a name of the
	///   catalogue other than an algorithm; calls visit(context, kind, "", "", "", 0, "", "") once with the kind,
	///   then visit(context, kind, key, type, default, required, label, values) for each parameter, and returns
	///   the number of parameters, -1 when the plug-in registered nothing of the name, -2 when it could not make
	///   one to read them from, -3 on failure.
	/// - `quorvanePluginReference(name, visit, context)`: optional, what the names of the catalogue do and what
	///   their keys mean (ml/registration/Reference.h): with a name, the texts of its groups (its kind, then its
	///   family) and its own; with none (null or empty), every group's in the order of the reference page. Returns
	///   the number of visits, -1 when the plug-in has no text for the name, -3 on failure.
	/// Commands for command-line hosts are not exported functions: init adds them to the host's CommandRegistry.
	/// No entry point lets an exception escape.
	class MLPlugin : public QuorvaneLibPlugin
	{
	public:
		MLPlugin();
		/// Deletes the shader repository, which withdraws it from the resource system.
		~MLPlugin() override;

		std::string author() const override;
		std::string description() const override;
		std::vector<std::string> dependencies() const override;
		int init() override;

		/// "Quorvane.ML"; the same address as quorvanePluginId() returns.
		static const char* id();

		/// The shader repository installed by init(); null before.
		const Resource::Repository* shaderRepository() const { return m_shaderRepository.get(); }

	private:
		std::unique_ptr<Resource::Repository> m_shaderRepository;
	};
} // namespace Quorvane

extern "C"
{
	/// Visitor of quorvanePluginCatalogue: kind is "algorithms", "operations", "readers", "loaders", "predicates",
	/// "metrics", "components", "display-handlers" or "commands"; detail is the menu path of an algorithm, the
	/// summary of a command and empty otherwise. No argument is ever null.
	typedef void (*QuorvaneCatalogueVisitor)(void* context, const char* kind, const char* name, const char* detail);

	__attribute__((visibility("default"))) extern const char* quorvanePluginDescriptor;
	__attribute__((visibility("default"))) extern const char* quorvanePluginFormats;
	__attribute__((visibility("default"))) const char* quorvanePluginId();
	__attribute__((visibility("default"))) Quorvane::PluginBase* quorvaneCreatePlugin();
	__attribute__((visibility("default"))) int quorvanePluginCatalogue(QuorvaneCatalogueVisitor visit, void* context);

	/// Visitor of quorvanePluginDescribe: kind is "operation", "reader", "loader", "predicate", "metric",
	/// "component", "display handler" or "command"; key is empty in the first visit, which tells the kind; type the user's word
	/// for the value's type; default, label and values (an enumeration's, separated by ",") are empty when there
	/// are none. No argument is ever null.
	typedef void (*QuorvaneParameterVisitor)(void* context, const char* kind, const char* key, const char* type, const char* defaultValue,
	                                         int required, const char* label, const char* values);
	__attribute__((visibility("default"))) int quorvanePluginDescribe(const char* name, QuorvaneParameterVisitor visit, void* context);

	/// Visitor of quorvanePluginReference: group is a kind of the catalogue ("operations") or a family of one
	/// ("operations/geometry"). With an empty name the text is the group's: its introduction when key is empty,
	/// else the meaning of a key that its names share. Otherwise the text is the name's: what it does when key is
	/// empty, else the meaning of the key. No argument is ever null.
	typedef void (*QuorvaneReferenceVisitor)(void* context, const char* group, const char* name, const char* key, const char* text);
	__attribute__((visibility("default"))) int quorvanePluginReference(const char* name, QuorvaneReferenceVisitor visit, void* context);
}
