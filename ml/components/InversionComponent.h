#pragma once

#include "host/core/Properties.h"
#include "host/imaging/DataComponent.h"
#include "ml/support/OperationSpecs.h"

#include <optional>
#include <string>
#include <vector>

namespace Quorvane::ML
{

	/// Records, per applied invertible step, which operation undoes it; saved with the image set it describes.
	class InversionComponent : public DataComponent<InversionComponent>
	{
	public:
		/// One recorded step.
		struct InversionInfo
		{
			std::string operationName;         ///< registered name of the operation that undoes the step
			std::string identifier;            ///< record identifier the step was applied under
			Properties config;                 ///< properties of the undoing operation
			std::optional<Properties> context; ///< extra data attached after the step ran

			/// The undoing operation, to run in every phase; the context is not carried.
			OperationSpecs toSpecs() const;
			static InversionInfo fromSpecs(const std::string& identifier, const OperationSpecs& specs);

			bool operator==(const InversionInfo& other) const;
			bool operator!=(const InversionInfo& other) const { return !(*this == other); }
		};

		InversionComponent() = default;

		/// Nothing is recorded under an empty identifier.
		void recordInversion(const std::string& identifier, const OperationSpecs& specs);
		void recordInversion(const std::string& identifier, const OperationSpecs& specs, const Properties& context);
		void recordInversion(const InversionInfo& info);

		/// The most recent record with the identifier, or null.
		InversionInfo* getInversionInfo(const std::string& identifier);
		const InversionInfo* getInversionInfo(const std::string& identifier) const;
		std::optional<OperationSpecs> inverseSpecs(const std::string& identifier) const;
		bool hasInversion(const std::string& identifier) const;
		/// Removes and returns the most recent record with the identifier.
		std::optional<InversionInfo> popInversionInfo(const std::string& identifier);
		/// Every record with the identifier, oldest first.
		std::vector<InversionInfo*> getAllInversionInfos(const std::string& identifier);
		std::vector<const InversionInfo*> getAllInversionInfos(const std::string& identifier) const;

		const std::vector<InversionInfo>& inversionInfos() const { return m_infos; }

		InversionComponent operator+(const InversionComponent& other) const;
		InversionComponent& operator+=(const InversionComponent& other);
		bool operator==(const InversionComponent& other) const { return m_infos == other.m_infos; }
		bool operator!=(const InversionComponent& other) const { return !(*this == other); }

		/// One sub-block per record, named after its identifier, with "operation_name", "config" and "context".
		void configure(const Properties* properties) override;
		void configuration(Properties* properties) const override;
		std::string id() const override { return "InversionComponent"; }
		bool equals(const DataComponentBase& other) const override;

	private:
		std::vector<InversionInfo> m_infos;
	};
} // namespace Quorvane::ML
